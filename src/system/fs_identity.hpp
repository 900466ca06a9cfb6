// SPDX-License-Identifier: MIT
// Acting on files as another user: the file system ids only, which no
// signal or ptrace of that user's reaches. setfsuid and setfsgid report no
// error, so each change is made twice, the second telling whether the
// first took.
#pragma once

#include <sys/types.h>

struct fs_identity {
    uid_t saved_uid;
    gid_t saved_gid;
    bool changed;  // the ids were changed, and must be changed back
};

// Takes uid and gid as the file system ids. False when they did not take;
// the ids are to be changed back all the same (leave_fs_identity).
bool take_fs_identity(uid_t uid, gid_t gid, fs_identity* saved);

// Back to the saved ids. False when the process could not become itself
// again: then it must not go on as if it had.
bool leave_fs_identity(const fs_identity& saved);
