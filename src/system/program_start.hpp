// SPDX-License-Identifier: MIT
// The one way our programs start another program: tarvik its mount
// helpers, the session program the runs of tarvik that heal other users'
// records. Two starts differ, each for a reason of its own:
// - the PAM module's start of the session program (login/session_spawn)
//   runs inside the login's own process: it copies nothing of the host,
//   whose memory may be large, and leaves the host no child that its
//   SIGCHLD handler or wait() would see, neither of which posix_spawn does;
// - the relay of an ordinary caller's messages (run/caller_output) runs
//   code of ours, as the caller, and no program: it is forked.
#pragma once

#include <sys/types.h>

struct program_start {
    const char* path;
    char* const* argv;  // argv[0] included
    char* const* envp;
    int input_fd = -1;      // its standard input; -1: ours as it is
    int output_fd = -1;     // its standard output and error; -1: ours as they are
    // Handed on at their numbers; each must lie above both numbers, so that
    // no copy replaces the other's source (EINVAL).
    int secret_fd = -1;     // -1, or a descriptor handed on at secret_at
    int secret_at = -1;
    int held_fd = -1;       // -1, or one more handed on at held_at, above secret_at
    int held_at = -1;
    int directory_fd = -1;  // where it starts; -1: our working directory
};

// Starts the program in a session of its own, so that no terminal can stop
// or signal it and a kill of its process group reaches what it starts in
// that group (not what starts a session of its own, as tarvik's helpers); with
// every signal at its default and none blocked, umask 022, and no
// descriptor but its standard ones, the secret and the held one. Whatever a caller set of
// these (ignored or blocked signals, descriptors left open, a umask) never
// reaches it. Returns 0 with its pid in *pid, or the errno of the start
// (posix_spawn tells why the exec failed).
int start_program(const program_start& start, pid_t* pid);
