// SPDX-License-Identifier: MIT
#include "crd_open.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#ifndef CONFIGFS_MAGIC
#define CONFIGFS_MAGIC 0x62656570
#endif
#ifndef BPF_FS_MAGIC
#define BPF_FS_MAGIC 0xcafe4a11
#endif
#ifndef RPC_PIPEFS_MAGIC
#define RPC_PIPEFS_MAGIC 0x67596969
#endif
#ifndef NFSD_MAGIC
#define NFSD_MAGIC 0x6e667364
#endif
#ifndef FUSE_CTL_SUPER_MAGIC
#define FUSE_CTL_SUPER_MAGIC 0x65735543
#endif

namespace {

crd_open_result failed(crd_open_status status, int error)
{
    return crd_open_result{status, error, -1};
}

// An administrator's file: nobody but root can have put text in it.
bool is_administrators(const struct stat& st)
{
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

bool is_pseudo_file_system(long f_type)
{
    // /proc/kmsg and tracefs trace_pipe are regular files that block and
    // take each event from its real reader; others act when opened.
    switch (static_cast<unsigned long>(f_type) & 0xffffffffUL) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case CONFIGFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case PSTOREFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case FUSE_CTL_SUPER_MAGIC:
    case RPC_PIPEFS_MAGIC:
    case NFSD_MAGIC:
    case AUTOFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

namespace {

// Sets the file system identity to the caller's and back: the kernel then
// checks every permission with their rights. setfsuid reports no error, so
// the call is repeated to learn whether it took.
struct file_identity {
    uid_t saved_uid;
    gid_t saved_gid;
    bool changed;
};

bool become_caller(const crd_reader& reader, file_identity* id)
{
    id->changed = false;
    if (reader.uid == 0)
        return true;
    id->saved_gid = static_cast<gid_t>(setfsgid(reader.gid));
    id->saved_uid = static_cast<uid_t>(setfsuid(reader.uid));
    id->changed = true;
    return static_cast<uid_t>(setfsuid(reader.uid)) == reader.uid &&
           static_cast<gid_t>(setfsgid(reader.gid)) == reader.gid;
}

void back_from_caller(const file_identity& id)
{
    if (id.changed) {
        setfsuid(id.saved_uid);
        setfsgid(id.saved_gid);
    }
}

} // namespace

crd_open_result open_crd_file(const char* path, const crd_reader& reader)
{
    // The path is resolved with the caller's rights: a file behind a
    // directory they may not search, or another process's descriptor under
    // /proc/PID/fd, is none of theirs. O_PATH opens nothing for reading, so
    // no device or FIFO acts yet.
    file_identity id;
    int probe = -1;
    int error = EPERM;
    if (become_caller(reader, &id)) {
        probe = open(path, O_PATH | O_CLOEXEC);
        error = errno;
    }
    back_from_caller(id);
    if (probe < 0)
        return failed(crd_open_status::cannot_open, error);
    struct stat st;
    struct statfs fs;
    crd_open_result result{crd_open_status::ok, 0, -1};
    if (fstat(probe, &st) != 0 || fstatfs(probe, &fs) != 0)
        result = failed(crd_open_status::cannot_open, errno);
    else if (!S_ISREG(st.st_mode))
        result = failed(crd_open_status::not_regular, 0);
    else if (is_pseudo_file_system(static_cast<long>(fs.f_type)))
        result = failed(crd_open_status::pseudo_file_system, 0);
    if (result.status != crd_open_status::ok) {
        close(probe);
        return result;
    }

    char reopen[64];
    std::snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", probe);
    // Another user's 0600 file must not be read with root's rights for a
    // caller who could not read it: the permission check of the reopen of
    // that very file is made with the caller's file system identity, unless
    // it is an administrator's.
    crd_reader opener = is_administrators(st) ? crd_reader{0, 0} : reader;
    int fd = -1;
    error = EPERM;
    if (become_caller(opener, &id)) {
        // O_NONBLOCK: a file whose read could wait returns at once instead.
        fd = open(reopen, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        error = errno;
    }
    back_from_caller(id);
    close(probe);
    if (fd < 0)
        return failed(crd_open_status::cannot_open, error);
    return crd_open_result{crd_open_status::ok, 0, fd};
}

const char* crd_open_status_text(crd_open_status status)
{
    switch (status) {
    case crd_open_status::cannot_open:
        return "cannot be opened";
    case crd_open_status::not_regular:
        return "not a regular file";
    case crd_open_status::pseudo_file_system:
        return "on a kernel pseudo file system";
    case crd_open_status::ok:
        break;
    }
    return "opened";
}
