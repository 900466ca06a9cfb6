// SPDX-License-Identifier: MIT
// tarvik-check's work once its arguments are read: opens the crd-file as
// tarvik would, reads it with tarvik's own reader, prints each line's fate
// and the pitfalls (check_rules.hpp), and with a user named what tarvik's
// own plan would run and what this machine would do with each mount point
// now. It reads with its caller's rights; the texts are check_report's.
#pragma once

struct check_call {
    const char* path;  // the crd-file as named
    const char* user;  // nullptr: no user named
    bool quiet = false;
    bool upgrade = false;            // also tell what older versions read differently
    bool as_administrators = false;  // read a draft as one of the administrator's files
    unsigned long max_mib = 64;      // a larger file is refused
};

// No crd-file comes near this: a larger file is a mistake, or a sparse
// file that would keep the check reading for ever.
inline constexpr unsigned long check_default_max_mib = 64;

// The exit status: 0 clean, 1 warnings or nothing would run, 2 a file that
// cannot be read.
int run_check(const check_call& call);
