// SPDX-License-Identifier: MIT
// Opening a path that a caller or a file named as root, so that what is
// judged is what is opened: one name at a time from "/", each opened
// O_PATH inside the directory before it, never following a link. A name
// exchanged or renamed during the walk cannot lead it elsewhere, since no
// step looks up a name again.
#pragma once

#include <string_view>
#include <sys/stat.h>

#include "system/mount_view.hpp"
#include "system/unique_fd.hpp"

enum class walk_problem {
    none,
    not_absolute,
    dot_component,         // "." or "..": what is checked would not be what is opened
    symbolic_link,         // on the way, or at the end
    unsafe_directory,      // one that directory_ok refused
    users_file_system,     // a file system a user serves
    unknown_file_system,   // its mount cannot be told
    cannot_open,           // error tells why
};

struct walked_path {
    unique_fd fd;         // an O_PATH descriptor of what the path names, or none
    struct stat st;       // what it is, when fd is open
    walk_problem problem;
    int error;            // for cannot_open: the errno of the step that failed
};

// Why a walk failed, in words ("passes through a symbolic link"); nullptr
// for none.
const char* walk_problem_text(walk_problem problem);

// Walks path, which must be absolute. Every directory passed through must
// satisfy directory_ok (nullptr: any). Nothing is asked of a file system a
// user serves, since a FUSE server of the user's need never answer: each
// descriptor the walk opens, "/" and every step to the last, is judged by
// its mount's ID in view (mount_facts_of) before anything else, a stat
// included, looks at it.
walked_path walk_path(std::string_view path, bool (*directory_ok)(const struct stat&), mount_view& view);

// The same, following the links on the way and at the end as a lookup
// would, each read where it lies and its target walked in turn, for a path
// an administrator named (a directory of PATH: /bin as /usr/bin). "." and
// ".." are taken by the names walked, not looked up.
walked_path walk_path_through_links(std::string_view path, mount_view& view);
