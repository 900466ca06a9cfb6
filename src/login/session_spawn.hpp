// SPDX-License-Identifier: MIT
// Starting the session program from inside a login's own process without
// copying it, and without the host ever seeing the program as its child.
//
// A copy of sshd or gdm's worker (a fork) is most of what a login would
// cost, so nothing is copied: a middle process shares the host's memory,
// starts the program the same way and ends at once. The program, orphaned,
// is no child of the host's: a host's SIGCHLD handler or wait() is neither
// woken by it nor reaps it, which an exec'ing child of its own would be,
// since exec makes a child's exit signal SIGCHLD again. Only a host that is
// a child subreaper is given it, and the module then reaps it.
#pragma once

#include <sys/types.h>

struct session_spawn {
    char* const* argv;  // argv[0]: the program's absolute path
    char* const* envp;
    int out_fd;         // the output's pipe, handed on at its own number (3 or above)
    int password_fd;    // -1, or the pipe, handed on at its own number (3 or above)
    int enter_ns;       // -1, or the mount namespace to run in
    int cgroup_fd;      // -1, or the cgroup to start the program in
};

struct spawned_session {
    int pidfd = -1;       // the program's, or -1 if it did not start
    int error = 0;        // why it did not start, or why its exec failed
    bool prepared = true; // false: it could not become root or set up its descriptors
    bool executed = false;
    int ns_error = 0;     // why the namespace could not be entered; it ran here
};

// Starts the program as root in full, in a session of its own, with default
// signal handling, an empty mask, the descriptors above only, at their own
// numbers, "/" as its directory and umask 022. Its standard descriptors are
// closed by its exec: it makes its own, from out_fd. Call it with every
// signal blocked in the calling thread: the children share the host's
// memory, and a host handler run in one of them would run on the host's
// data. Returns once the program has executed or failed to: the caller then
// waits on pidfd, which tells only that the program ended (it is nobody's
// child to wait for).
spawned_session spawn_session_program(const session_spawn& request);
