// SPDX-License-Identifier: MIT
// Types shared by the reader, the runner and the entry point.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int MAX_MOUNTS = 10;

// Field sizes include the terminating NUL.
constexpr std::size_t path_field_size = 1024;
constexpr std::size_t credential_field_size = 64;

struct mount_entry {
    char share[path_field_size];
    char mount_point[path_field_size];
    long line_number;  // of the crd-file line that made the entry
};

struct mount_table {
    mount_entry entries[MAX_MOUNTS];
    int count;
};

struct user_credentials {
    char user[credential_field_size];
    char password[credential_field_size];
};

using found_flags = std::uint8_t;
constexpr found_flags have_mount_cmd = 1;
constexpr found_flags have_mount = 2;
constexpr found_flags have_user = 8;
constexpr found_flags found_complete = have_mount_cmd | have_mount | have_user;

enum class run_mode { mount, umount };
