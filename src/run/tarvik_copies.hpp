// SPDX-License-Identifier: MIT
// A second set-user-ID tarvik of another build is never silent: two
// copies mount by different rules, so a mount by hand stacks on a login's
// and a logout unmounts only the top one. Found as the caller, for
// tarvik-check.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// Where a copy is looked for after the caller's PATH.
inline constexpr const char* usual_program_dirs[] = {"/usr/local/bin", "/usr/bin", "/bin"};

// One set-user-ID copy; copies of the same bytes share a build number,
// numbered from 0 in the order found.
struct program_copy {
    std::string path;
    int build;
    bool on_path;  // found through PATH, not only in the usual directories
};

// The regular files NAME in each absolute directory of path_variable (may
// be null), then in dirs, that are set-user-ID and owned by owner: each file
// once, however many names reach it (a link, or /bin as /usr/bin).
std::vector<program_copy> find_setuid_copies(std::string_view name, const char* path_variable,
                                             const std::vector<std::string>& dirs, uid_t owner);

// One warning line for each copy of another build than the first found
// (the one a caller's PATH runs), naming both.
std::vector<std::string> other_build_warnings(const std::vector<program_copy>& copies);

// Prints those warnings for root's set-user-ID tarvik to standard error as
// tarvik-check's; returns how many.
int warn_of_other_tarvik_builds(const char* path_variable);
