// SPDX-License-Identifier: MIT
// Checks a mount point right before root works on it. The user owns the
// contents of their home directory, so what they planted there must not
// redirect a mount or an unmount to another directory of the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "mount_table.hpp"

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
};

// Why a mount point is refused, as tarvik tells its caller and tarvik-check
// the administrator ("is a symbolic link", "not a CIFS mount").
const char* mount_point_status_text(mount_point_status status);

struct mount_point_check {
    mount_point_status status;
    int error;    // errno of a failed call, else 0
    int fd;       // on ok: an O_PATH descriptor of the directory, else -1
    bool exists;  // something of that name stands in the home directory
};

// Checks name inside the directory home_fd. Mount mode: a directory owned
// by owner and not already the root of a mount of an accepted type. Umount
// mode: the root of a mount whose type is in accepted_types
// (comma-separated), owned by owner. owner is the user the run is for (0,
// for a name without an account, checks no owner). Nothing reaches the
// mounted file system, so a dead server cannot hang the check.
mount_point_check check_mount_point(int home_fd, const char* name, run_mode mode, uid_t owner,
                                    const char* accepted_types);

// Whose a mount point must be in a run for account by caller: the user's,
// also when root runs tarvik for them (the login module does), since the
// user may have exchanged the name with a directory of someone else's on
// the same file system from a namespace of their own; 0 for a name without
// an account, which only root can name.
uid_t mount_point_owner(bool account_known, uid_t account_uid, uid_t caller);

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

// Splits a full mount point "/home/<user>/<name>" into its home directory
// and *name, its last component. Returns 0, or EINVAL when it has no home
// part.
int split_mount_point(const char* mount_point, std::string* home, const char** name);

// Opens the home directory of a full mount point "/home/<user>/<name>",
// following links (they are the administrator's); returns -1 and sets errno
// when it cannot, and *name to the last component.
int open_home_of(const char* mount_point, const char** name);

// The file system type of the mount with the given ID, from the text of
// /proc/self/mountinfo; empty when it is not listed.
std::string mount_type_in(const char* mountinfo, std::size_t size, std::uint64_t mount_id);

// How many mounts of an accepted type in the text of /proc/self/mountinfo
// belong to uid: their super options (the last field) hold uid=<uid>, as
// a share mounted for the user does.
int count_user_mounts(const char* mountinfo, std::size_t size, const char* accepted_types, uid_t uid);

// Whether a mount of an accepted type stands on path, by the text of
// /proc/self/mountinfo alone: nothing is looked up on the path itself.
bool mount_point_listed(const char* mountinfo, std::size_t size, const char* accepted_types, const char* path);

// The mount table of our own namespace: /proc/self/mountinfo. False when it
// cannot be read.
bool read_mountinfo(std::string* text);

// Whether type is one of the comma-separated accepted types.
bool is_accepted_type(const char* accepted_types, const std::string& type);
