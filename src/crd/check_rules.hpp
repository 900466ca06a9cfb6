// SPDX-License-Identifier: MIT
// The pitfalls of the crd-file format, found from the reader's line
// reports. Pure: diagnostics are returned, never printed, so that each rule
// can be tried on a small text.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "crd/crd_file.hpp"

// One warning, and how to fix it when the warning itself does not say.
// No diagnostic holds a password, nor any text of a [USERS] line but the
// part of a user name shown by shown_user_name().
struct diagnostic {
    long line;         // 0: about the whole file
    std::string text;
    std::string note;  // empty: none
    // A line that older versions of tarvik read differently: of interest
    // only when upgrading (tarvik-check --upgrade), no fault of a new file.
    bool older_versions = false;
};

struct check_rules {
    std::string user;  // the named user; empty: the whole file is checked
    std::string file;  // the file's real name, quoted in the fix commands

    long long_line_warned = 0;
    long carriage_returns = 0;
    long first_carriage_return = 0;
    // After a near miss of [USERS], lines are probably users' lines read as
    // something else: their second token is a password.
    bool hiding = false;
    long user_found_line = 0;                // the named user's line, when found
    std::map<std::string, long> users_seen;  // whole file: user name, first line
    bool any_user_line = false;              // a [USERS] line with an acceptable password
    // Whether the file is one of the administrator's crd-files, whose
    // options may include those allowed only there.
    bool administrators = false;
    long file_options_line = 0;  // the last [MOUNT-CMD] line that gave options
};

struct line_verdict {
    std::vector<diagnostic> diagnostics;
    bool second_hidden;  // the line's second token must not be shown
};

line_verdict check_line(check_rules& rules, const crd_line& line);

// The diagnostics about the whole file, once every line was seen.
std::vector<diagnostic> check_end(check_rules& rules);

// What of a [USERS] line's first token may be shown: the leading part made
// of characters of user names. A token like "alice:Secret" or one holding a
// no-break space is a user name and a password run together.
std::string shown_user_name(crd_text first);

// What tarvik-check says a file lacks, beside the user's line.
inline constexpr char missing_mount_cmd[] = "no [MOUNT-CMD] line with a token";
inline constexpr char missing_mount[] = "no usable mount line";

// Whole file: why no user could ever mount anything with it ("no [MOUNT-CMD]
// line with a token; ..."), or "" when some user could.
std::string missing_for_everyone(found_flags found, const check_rules& rules);

// Whole file: why no login could mount anything with it, where a login's
// password stands in for the [USERS] lines; "" when some could.
std::string missing_for_every_login(found_flags found);

// Edit distance, for the "did you mean" of a near-miss header.
std::size_t edit_distance(const std::string& a, const std::string& b);

