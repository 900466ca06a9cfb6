// SPDX-License-Identifier: MIT
#include "system/fs_identity.hpp"

#include <sys/fsuid.h>

// Swaps the thread's file system ids and later restores them from the caller's fs_identity, which
// take_fs_identity fills even when it fails.
bool take_fs_identity(uid_t uid, gid_t gid, fs_identity* saved)
{
    saved->saved_gid = static_cast<gid_t>(setfsgid(gid));
    saved->saved_uid = static_cast<uid_t>(setfsuid(uid));
    saved->changed = true;
    // setfsuid returns the id held before the call, so the repeat returns uid only if the first
    // took.
    return static_cast<uid_t>(setfsuid(uid)) == uid && static_cast<gid_t>(setfsgid(gid)) == gid;
}

bool leave_fs_identity(const fs_identity& saved)
{
    if (!saved.changed)
        return true;
    setfsuid(saved.saved_uid);
    setfsgid(saved.saved_gid);
    return static_cast<uid_t>(setfsuid(saved.saved_uid)) == saved.saved_uid &&
           static_cast<gid_t>(setfsgid(saved.saved_gid)) == saved.saved_gid;
}
