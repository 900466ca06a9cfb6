// SPDX-License-Identifier: MIT
#include "system/program_start.hpp"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/stat.h>

int start_program(const program_start& start, pid_t* pid)
{
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    if (int error = posix_spawnattr_init(&attr))
        return error;
    if (int error = posix_spawn_file_actions_init(&actions)) {
        posix_spawnattr_destroy(&attr);
        return error;
    }
    // A stopped root program could also stretch a window of its starter's.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    int error = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (error == 0)
        error = posix_spawnattr_setsigdefault(&attr, &all);
    if (error == 0)
        error = posix_spawnattr_setsigmask(&attr, &none);
    if (error == 0 && start.input_fd >= 0)
        error = posix_spawn_file_actions_adddup2(&actions, start.input_fd, 0);
    if (error == 0 && start.output_fd >= 0)
        error = posix_spawn_file_actions_adddup2(&actions, start.output_fd, 1);
    if (error == 0 && start.output_fd >= 0)
        error = posix_spawn_file_actions_adddup2(&actions, start.output_fd, 2);
    // The directory is entered before any copy can take its number, and
    // each copy's source lies above every number handed on: a lock at 3
    // (the login password's pipe there, closed once read) would otherwise
    // be replaced by the secret.
    const int highest = start.held_fd >= 0 ? start.held_at : start.secret_fd >= 0 ? start.secret_at : 2;
    if ((start.secret_fd >= 0 && start.secret_fd <= highest) || (start.held_fd >= 0 && start.held_fd <= highest))
        error = EINVAL;
    if (error == 0 && start.directory_fd >= 0)
        error = posix_spawn_file_actions_addfchdir_np(&actions, start.directory_fd);
    if (error == 0 && start.secret_fd >= 0)
        error = posix_spawn_file_actions_adddup2(&actions, start.secret_fd, start.secret_at);
    if (error == 0 && start.held_fd >= 0)
        error = posix_spawn_file_actions_adddup2(&actions, start.held_fd, start.held_at);
    // Any descriptor below the highest handed on but those goes.
    for (int fd = 3; error == 0 && fd < highest; ++fd) {
        if ((start.secret_fd < 0 || fd != start.secret_at) && (start.held_fd < 0 || fd != start.held_at))
            error = posix_spawn_file_actions_addclose(&actions, fd);
    }
    if (error == 0)
        error = posix_spawn_file_actions_addclosefrom_np(&actions, highest + 1);
    if (error == 0) {
        // The child inherits our umask, which may be a caller's.
        const mode_t before = umask(022);
        error = posix_spawn(pid, start.path, &actions, &attr, start.argv, start.envp);
        umask(before);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return error;
}
