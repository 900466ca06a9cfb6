// SPDX-License-Identifier: MIT
// Checks a mount point right before root works on it. The user owns the
// contents of their home directory, so what they planted there must not
// redirect a mount or an unmount to another directory of the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "crd/mount_table.hpp"
#include "plan/mount_point_rules.hpp"

// Checks name inside the directory home_fd. Mount mode: a directory owned
// by owner and not already the root of a mount of an accepted type. Umount
// mode: the root of a mount whose type is in accepted_types
// (comma-separated), owned by owner. owner is the user the run is for (0,
// for a name without an account, checks no owner). Nothing reaches the
// mounted file system, so a dead server cannot hang the check. home_fd's
// own file system is the caller's to judge first (check_file_system_of).
mount_point_check check_mount_point(int home_fd, const char* name, run_mode mode, uid_t owner,
                                    const char* accepted_types);

// Checks the file system that fd, an O_PATH descriptor of a directory, is
// on, by its mount ID (statx) and the mount table, so that no request
// reaches that file system: users_file_system when a user serves it (see
// is_users_file_system); mount_root_unknown when that cannot be told; else
// ok. Root never looks into a user's file system: its server may leave a
// lookup unanswered for good, and hold root's run with it.
mount_point_status check_file_system_of(int fd);

// Makes the missing mount point name directly in the directory home_fd, as
// the user: mkdirat with the file system ids set to uid and gid, mode 0700,
// so that it is theirs from the start and nothing is ever chowned (a chown
// by name could be turned onto a hard link planted in its place), also on
// an NFS home that squashes root. Only when the home, by fstat of home_fd,
// is a directory owned by uid. Returns 0 when it made the directory; EEXIST
// when anything of that name stands there (a link, a file, a directory),
// which is left as it is; ENOTDIR when the home is not a directory of the
// user's; else the errno of the call that failed.
int make_mount_point(int home_fd, const char* name, uid_t uid, gid_t gid);

// Whether make_mount_point would make a missing mount point in home_fd for
// uid: 0, ENOTDIR when the home is not a directory of the user's, or the
// errno of fstat.
int home_takes_mount_points(int home_fd, uid_t uid);

// Opens the home directory of a full mount point "/home/<user>/<name>",
// following links (they are the administrator's); returns -1 and sets errno
// when it cannot, and *name to the last component.
int open_home_of(const char* mount_point, const char** name);
