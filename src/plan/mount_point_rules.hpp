// SPDX-License-Identifier: MIT
// The rules of a mount point, apart from looking at one: what it may be,
// whose it must be, and why one is refused, decided from facts alone.
#pragma once

#include <string>
#include <sys/types.h>

#include "crd/mount_table.hpp"

enum class mount_point_status {
    ok,
    bad_path,
    home_unusable,
    missing,
    unusable,
    symbolic_link,
    not_directory,
    not_owned,
    already_mounted,     // mount mode: the root of an accepted mount
    not_mount_point,     // umount mode
    not_accepted_type,   // umount mode: a mount root of another type
    mount_root_unknown,  // cannot tell whether, or what, is mounted there
    cannot_make,         // mount mode: missing, and making it failed
    users_file_system,   // it, or its home, is on a file system a user serves
};

// Why a mount point is refused, as tarvik tells its caller and tarvik-check
// the administrator ("is a symbolic link", "not a CIFS mount").
const char* mount_point_status_text(mount_point_status status);

// What a check of a mount point found.
struct mount_point_check {
    mount_point_status status = mount_point_status::ok;
    int error = 0;        // errno of a failed call, else 0
    int fd = -1;          // on ok: an O_PATH descriptor of the directory, else -1
    bool exists = false;  // something of that name stands in the home directory
};

// What one look at a mount point's O_PATH descriptor showed, with no
// request to the file system mounted there.
struct mount_point_facts {
    bool symbolic_link;
    bool directory;
    uid_t owner;
    bool mount_root_known;   // the kernel says whether it is a mount's root
    bool mount_root;
    bool type_known;         // the mount table names the type of the mount there
    bool type_accepted;      // and that type is one tarvik unmounts
    bool users_file_system;  // it lies on a file system a user serves
};

// The rule alone: whether a mount point with these facts may be mounted on
// or unmounted by a run for owner (0: no owner checked), and why not.
mount_point_status judge_mount_point(const mount_point_facts& facts, run_mode mode, uid_t owner);

// Whose a mount point must be in a run for account by caller: the user's,
// also when root runs tarvik for them (the login module does), since the
// user may have exchanged the name with a directory of someone else's on
// the same file system from a namespace of their own; 0 for a name without
// an account, which only root can name.
uid_t mount_point_owner(bool account_known, uid_t account_uid, uid_t caller);

// Splits a full mount point "/home/<user>/<name>" into its home directory
// and *name, its last component. Returns 0, or EINVAL when it has no home
// part.
int split_mount_point(const char* mount_point, std::string* home, const char** name);
