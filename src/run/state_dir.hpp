// SPDX-License-Identifier: MIT
// Root's own directory below /run, shared by tarvik and the login module's
// session program: the records of each user's sessions, and the lock of
// each user's mounts.
#pragma once

#include <sys/types.h>

#include "system/unique_fd.hpp"

// Makes path (mode 0700) if it is missing and opens it. Returns none unless it
// is a directory of root's with mode 0700 in a parent of root's that group
// and others cannot write: no one else can then plant a file or a link in it.
unique_fd open_state_dir(const char* path);

// The text that says why open_state_dir refused path, without its newline.
const char* state_dir_refused_text();

// Opens and locks the file name in the state directory dir_fd (made, mode
// 0600, if missing): a regular file of root's with one link, never through
// a link. Waits for the lock at most wait_seconds (0: fails at once if it
// is held; lock_wait_forever: as long as it takes). Returns the locked
// descriptor, or none with errno set: EWOULDBLOCK when it stayed held.
inline constexpr int lock_wait_forever = -1;
unique_fd lock_state_file(int dir_fd, const char* name, int wait_seconds);

// Lets one run at a time mount for uid: between counting the user's mounts
// and its helper's end, another run's count would miss its mounts. Taken
// only by a process that is root in full, which the user can neither stop
// nor signal, and outside any cgroup of theirs. Root's runs (the login's)
// wait on it at most wait_seconds: whatever holds it, a user's logins
// never pile up root processes waiting for ever. Returns the locked
// descriptor, held until it is closed, or none with errno set (EWOULDBLOCK:
// still held after wait_seconds).
unique_fd lock_user_mounts(const char* state_dir, uid_t uid, int wait_seconds);

// An ordinary caller's run waits here for its turn, as the caller's own
// process, before it becomes root in full and takes the mounts lock, and
// lets go once it holds that: a run the caller stops while it waits or
// holds its turn holds up only their own runs, never the login's, and at
// most one run of theirs waits for the mounts lock as root. The same
// return as lock_user_mounts.
unique_fd lock_user_turn(const char* state_dir, uid_t uid);
