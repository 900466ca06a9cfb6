// SPDX-License-Identifier: MIT
// tarvik's privileged actions, once the process is root in full (see
// root_identity.hpp): runs the plan of the entries (see mount_plan.hpp):
// starts the mount helper once per entry, or unmounts each entry's mount.
// (The crd-file is opened with the caller's rights by crd_open.)
#pragma once

#include <string>
#include <sys/types.h>

#include "plan/entry_outcome.hpp"
#include "plan/mount_plan.hpp"
#include "system/account.hpp"

struct run_request {
    const mount_plan* plan;
    uid_t caller;  // the real user id the process started with
    const char* accepted_types;
    // Told right before an entry's action, so that a run killed during it
    // leaves its intent in the log. Whether the intent is on record: when
    // not, the action is left undone (entry_status::intent_not_logged).
    bool (*announce)(void* context, const mount_entry& entry, const entry_outcome& outcome);
    // Told of each line the helper writes, as it comes, with its newline
    // taken off; the text is the helper's, unescaped.
    void (*helper_said)(void* context, const std::string& line);
    // Told of each entry as soon as it is done, before the next starts, so
    // that a helper's own output stands next to the right message.
    void (*report)(void* context, int index, const mount_entry& entry, const entry_outcome& outcome);
    void* context;
    // How long a helper may run, in seconds, before it is ended with its
    // whole process group; the other entries on its server are then
    // skipped.
    int helper_time_limit;
    // The user's mounts lock, which each helper holds too (see
    // mounts_lock_descriptor); -1: none.
    int mounts_lock_fd = -1;
};

// For each entry of the plan in order, once the process is root in full
// (root_identity.hpp): when mounting, counts the user's mounts and makes a
// missing mount point the plan allows (see make_mount_point); checks the
// mount point; then, unless the plan or the check refused the entry,
// starts the planned helper inside it and waits, or unmounts exactly the
// mount that was checked.
// A mount is refused while the user already holds max_held_mounts mounts of an
// accepted type anywhere in our mount namespace.
// A helper that runs longer than helper_time_limit is ended with its
// process group (SIGTERM, then SIGKILL); every process it left, even one in
// a session of its own, is killed once its entry is done: the run is their
// subreaper while it mounts.
void run_mount_plan(const run_request& request);
