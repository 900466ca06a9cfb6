// SPDX-License-Identifier: MIT
// One run of tarvik for a user: the crd-file read as the caller, then the
// privileged sequence that mounts or unmounts the user's shares. The
// set-user-ID program calls it for any caller, the login's session program
// for the user whose session opens or closes, as root.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "crd/crd_file.hpp"
#include "plan/mount_plan.hpp"
#include "run/login_password.hpp"

// KRB5CCNAME as the caller gave it, kept for the run to check, or "" for
// none or one too long to name a path.
std::string taken_ticket_cache_variable(const char* value);

struct tarvik_call {
    uid_t caller;            // the real uid that started the run
    gid_t caller_gid;
    const char* crd_path;    // as the caller named it
    const char* user_name;   // as the caller named it
    run_mode mode;
    // KRB5CCNAME as the caller gave it (checked before use), or "".
    std::string ticket_cache_variable;
    const login_password* login;  // a root caller's, or nullptr
};

// The run, from identifying the caller to the last entry's report. The
// process must already hold only the standard descriptors and the system
// log (the session program also holds the user's records lock), with the
// caller's signals undone. Returns the program's exit status.
int run_tarvik(const tarvik_call& call);
