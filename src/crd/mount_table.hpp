// SPDX-License-Identifier: MIT
// Types shared by the reader, the runner and the entry point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// How many entries a crd-file gives one run.
constexpr int MAX_MOUNTS = 10;
// How many mounts of an accepted type a user may hold in one mount
// namespace: a mount moved out of their view and the directory made again
// would otherwise let every run add one.
constexpr int max_held_mounts = 10;

// Whether name is a single path component: not "", "." or "..", and no
// "/". Any other would put a mount point outside /home/<user>.
inline bool is_path_component(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The longest text of each field: a path (a share, a mount point, a list
// of options, the crd-file's own), a user name, a password. Macros, so
// that every message names the limit the code applies in the same words.
#define TARVIK_PATH_MAX 1023
#define TARVIK_NAME_MAX 63
#define TARVIK_PASSWORD_MAX 255
#define TARVIK_WORDS(n) TARVIK_WORDS_OF(n)
#define TARVIK_WORDS_OF(n) #n

// Field sizes include the terminating NUL.
constexpr std::size_t path_field_size = TARVIK_PATH_MAX + 1;
constexpr std::size_t credential_field_size = TARVIK_NAME_MAX + 1;
// The password travels in the helper's environment, so only its own field
// bounds it.
constexpr std::size_t password_field_size = TARVIK_PASSWORD_MAX + 1;

// Whether a line gave options ("-o LIST"), and whether its list was cut
// (the line was longer than 1023 characters, or a NUL ended its text): a
// cut "dir_mode=0777" would still be a valid "dir_mode=07".
enum class option_state : unsigned char { none, given, cut };

// Whether text names x-tarvik.users= or x-tarvik.groups=: in the text
// after an option list, an audience a raw blank put outside it.
inline bool names_an_audience(std::string_view text)
{
    return text.find("x-tarvik.users=") != std::string_view::npos ||
           text.find("x-tarvik.groups=") != std::string_view::npos;
}

struct mount_entry {
    char share[path_field_size];
    char mount_point[path_field_size];
    char options[path_field_size];  // the line's own list, as written; checked before use
    option_state options_state;
    // A token follows the given list: perhaps the rest of a name that a
    // blank cut off ("x-tarvik.groups=Domain Users").
    bool options_followed;
    // That text holds x-tarvik.users= or x-tarvik.groups=: an audience a raw
    // blank put outside the list, which must not be dropped as a note.
    bool audience_after;
    long line_number;  // of the crd-file line that made the entry
};

struct mount_table {
    mount_entry entries[MAX_MOUNTS];
    int count;
    // The file-wide list, from the [MOUNT-CMD] line: for every entry.
    char file_options[path_field_size];
    option_state file_options_state;
    bool file_options_followed;  // as an entry's options_followed
    bool file_audience_after;    // as an entry's audience_after
};

struct user_credentials {
    char user[credential_field_size];
    char password[password_field_size];
};

using found_flags = std::uint8_t;
constexpr found_flags have_mount_cmd = 1;
constexpr found_flags have_mount = 2;
constexpr found_flags have_user = 8;
constexpr found_flags found_complete = have_mount_cmd | have_mount | have_user;

enum class run_mode { mount, umount };
