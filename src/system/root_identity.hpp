// SPDX-License-Identifier: MIT
// Root's work without what its caller set: the ids, the cgroup, and one
// reset of the limits and priorities that a process inherits. Shared by
// tarvik and the login's session program, so that both undo the same list.
#pragma once

// Makes this process root in full: user and group ids, no supplementary
// groups. Returns 0, or the errno of the call that failed. Does nothing,
// and returns 0, when not running as root.
int take_root_identity();

// The root of the cgroup v2 hierarchy, where it is mounted, or -1: a
// cgroup2 file system of root's that no one else may write.
int open_cgroup2_root();

// Moves this process into the root cgroup of the v2 hierarchy: out of a
// cgroup the caller may have been delegated (a user's manager delegates
// their sessions' subtree), whose freeze would stop root's run while it
// holds the user's mounts lock, whose kill or process limit would cut it
// halfway, and whose log lines a log daemon would charge to the caller's
// rate limit. Returns 0, or why not: ENOENT when there is no cgroup v2
// hierarchy of root's, else the errno of the write.
int leave_callers_cgroup();

// Undoes, once the process is root, what the caller set that a root
// program must not inherit: nice 0, the normal scheduling policy, every
// CPU, the default I/O priority, an OOM score of 0, no core dumps, and
// file size, CPU, data and address space limits lifted, with at least the
// usual soft limits of open files and stack. Every item is tried; returns
// 0, or the errno of the first that failed.
int reset_root_process();
