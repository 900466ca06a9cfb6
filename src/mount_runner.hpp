// Runs the mount helper or the unmount program once per entry, as root.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "mount_point.hpp"
#include "mount_table.hpp"

// What one outside program is started with. Built from scratch: nothing of
// the caller's environment reaches a root process.
struct command {
    std::string path;
    std::vector<std::string> arguments;  // arguments[0] is the path
    std::vector<std::string> environment;
};

// Builds the command for one entry. In mount mode the helper runs inside the
// checked mount point and is given "." for it; the password travels in the
// environment, never on a command line that every local user can read.
command build_command(const mount_entry& entry, const user_credentials& credentials,
                      run_mode mode, bool ordinary_caller);

enum class entry_status { ran, share_is_option, mount_point_refused };

struct entry_outcome {
    entry_status status;
    mount_point_check check;  // why the mount point was refused
};

// For each entry in order: makes root the real user, checks the mount point,
// starts the program and waits for it. caller is the real user id the
// process started with. outcomes[i] tells what became of entry i.
void run_mount_table(const mount_table& table, const user_credentials& credentials,
                     run_mode mode, uid_t caller, entry_outcome outcomes[MAX_MOUNTS]);
