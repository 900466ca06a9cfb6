// SPDX-License-Identifier: MIT
// The mount table of our namespace, /proc/self/mountinfo, read as text: what
// is mounted where, of which type, for whom. Root decides by this text what
// it may look into, since a lookup on a dead server or a FUSE file system of
// the user's could wait for ever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "system/unique_fd.hpp"

// The fields of one /proc/self/mountinfo line that we read:
// "ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER".
// Views into the text, which must outlive them.
struct mountinfo_line {
    std::uint64_t id;
    std::string_view point;          // escaped: blanks, tabs, new lines and "\\" as \ooo
    std::string_view device;         // "MAJOR:MINOR" of its file system
    std::string_view type;
    std::string_view super_options;  // the last field
};

// Whether a comma-separated list of options holds this one.
bool has_mount_option(std::string_view options, std::string_view wanted);

// Every line of a mountinfo text that parses, in its order.
std::vector<mountinfo_line> parse_mountinfo(std::string_view mountinfo);

// The line of the mount with this ID, or nullptr.
const mountinfo_line* find_mount(const std::vector<mountinfo_line>& lines, std::uint64_t mount_id);

// FUSE: fuse, fuseblk or fuse.SUBTYPE, as mountinfo writes the type.
bool is_fuse_type(std::string_view type);

// Whether the mount is one that a user serves: FUSE mounted for anyone but
// root (its user_id= is not 0), as fusermount mounts sshfs or rclone for a
// user.
bool is_users_mount(std::string_view type, std::string_view super_options);

// Whether a mount counts as one of uid's shares: of an accepted type, with
// uid=<uid> in its super options, as a share mounted for the user has.
bool is_users_share(std::string_view type, std::string_view super_options, const char* accepted_types, uid_t uid);

// Whether some mount of the file system of a device ("MAJOR:MINOR") is one
// that a user serves, where a kernel gives no mount IDs: 1 or 0, or -1
// when no mount of it is listed.
int users_file_system_on(const char* mountinfo, std::size_t size, std::string_view device);

// How many mounts in the text of /proc/self/mountinfo are uid's shares
// (is_users_share).
int count_user_mounts(const char* mountinfo, std::size_t size, const char* accepted_types, uid_t uid);

// Whether a mount of an accepted type stands on path, by the text of
// /proc/self/mountinfo alone: nothing is looked up on the path itself.
bool mount_point_listed(const char* mountinfo, std::size_t size, const char* accepted_types, const char* path);

// The mount table of our own namespace: /proc/self/mountinfo. False when it
// cannot be read.
bool read_mountinfo(std::string* text);
// The same, and the descriptor it was read from, left open: poll() on it
// reports POLLPRI once our namespace's mounts changed since it was opened.
bool read_mountinfo(std::string* text, unique_fd* from);

// Whether type is one of the comma-separated accepted types.
bool is_accepted_type(const char* accepted_types, const std::string& type);
