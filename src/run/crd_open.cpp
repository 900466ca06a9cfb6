// SPDX-License-Identifier: MIT
#include "run/crd_open.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

#include "system/fs_identity.hpp"
#include "system/mount_view.hpp"
#include "system/path_walk.hpp"
#include "system/proc_text.hpp"
#include "system/root_owned.hpp"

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
    return crd_open_result{status, error, unique_fd()};
}


// fstat of a descriptor whose mount is judged first: none on a file
// system of a user's is asked anything.
bool judged_stat(int fd, struct stat* st, bool* short_of_descriptors)
{
    mount_view& view = run_mount_view();
    view.table_error = 0;
    if (judge_mount_of(view, fd) != mount_judgement::ok) {
        // The mount table, where it is read, takes a descriptor too.
        if (view.table_error == EMFILE || view.table_error == ENFILE)
            *short_of_descriptors = true;
        return false;
    }
    return fstat(fd, st) == 0;
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens an absolute path from "/" one component at a time, following no
// link, and requires every directory on it to be root's own. The last
// component is a directory or, with file set, a regular file of root's own.
// Returns an O_PATH descriptor and its status, or none; a lack of
// descriptors on the way sets *short_of_descriptors.
unique_fd open_roots_path(const char* path, bool file, struct stat* st, bool* short_of_descriptors)
{
    if (path == nullptr || path[0] != '/')
        return unique_fd();
    unique_fd fd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 && (errno == EMFILE || errno == ENFILE))
        *short_of_descriptors = true;
    if (fd.get() < 0 || !judged_stat(fd.get(), st, short_of_descriptors) || !is_roots_unwritable(*st))
        return unique_fd();
    const char* p = path;
    while (fd.get() >= 0) {
        while (*p == '/')
            ++p;
        if (*p == '\0')
            break;
        const char* end = std::strchr(p, '/');
        std::size_t size = end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
        char name[NAME_MAX + 1];
        if (size > NAME_MAX)
            return unique_fd();
        std::memcpy(name, p, size);
        name[size] = '\0';
        p += size;
        bool last = std::strspn(p, "/") == std::strlen(p);
        bool want_file = last && file;
        fd.reset(openat(fd.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC | (want_file ? 0 : O_DIRECTORY)));
        if (fd.get() < 0 && (errno == EMFILE || errno == ENFILE))
            *short_of_descriptors = true;
        if (fd.get() >= 0 &&
            (!judged_stat(fd.get(), st, short_of_descriptors) || !is_roots_unwritable(*st) ||
             (want_file && !S_ISREG(st->st_mode))))
            fd.reset();
        if (last && fd.get() >= 0)
            return fd;
    }
    // "/" alone, or a failure on the way.
    return unique_fd();
}

// Whether the file on probe, whichever path the caller named it by, is the
// administrator's crd-file or one directly in the administrator's
// directory. Compared by device and inode with what root opens at the
// configured names: a link of the caller's, or /etc/shadow, is neither.
// One that could not be told for want of descriptors sets
// *short_of_descriptors.
bool is_administrators(int probe, const struct stat& st, const crd_reader& reader, bool* short_of_descriptors)
{
    if (!is_roots_unwritable(st))
        return false;
    struct stat found;
    const bool file_found = open_roots_path(reader.admin_file, true, &found, short_of_descriptors).get() >= 0;
    if (file_found && same_file(found, st))
        return true;
    const unique_fd dir = open_roots_path(reader.admin_dir, false, &found, short_of_descriptors);
    if (dir.get() < 0)
        return false;
    // The kernel's name of the opened file: only its last component is
    // looked up in the directory, so a file in a subdirectory, or one
    // renamed away, is no match.
    char name[PATH_MAX];
    ssize_t size = readlink(descriptor_path(probe).c_str(), name, sizeof name - 1);
    bool match = false;
    if (size > 0) {
        name[size] = '\0';
        const char* base = std::strrchr(name, '/');
        base = base != nullptr ? base + 1 : name;
        const unique_fd in_dir(*base != '\0' ? openat(dir.get(), base, O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1);
        if (in_dir.get() < 0 && (errno == EMFILE || errno == ENFILE))
            *short_of_descriptors = true;
        match = in_dir.get() >= 0 && judged_stat(in_dir.get(), &found, short_of_descriptors) &&
                S_ISREG(found.st_mode) && same_file(found, st);
    }
    return match;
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

// Sets the file system identity to the caller's and clears the effective
// capabilities, and back: the kernel then checks every permission with the
// caller's rights alone. setfsuid drops only the file system capabilities;
// CAP_SYS_PTRACE would still follow /proc/PID/cwd and /proc/PID/root of
// other users' and root's processes. setfsuid reports no error, so the call
// is repeated to learn whether it took. Raw capget and capset: no library.
struct file_identity {
    fs_identity ids;
    bool caps_cleared;
    __user_cap_data_struct saved_caps[_LINUX_CAPABILITY_U32S_3];
};

bool capabilities(__user_cap_data_struct* data, bool set)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

bool become_caller(const crd_reader& reader, file_identity* id)
{
    id->ids.changed = false;
    id->caps_cleared = false;
    if (reader.uid == 0)
        return true;
    if (!capabilities(id->saved_caps, false))
        return false;
    if (!take_fs_identity(reader.uid, reader.gid, &id->ids))
        return false;
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3];
    std::memcpy(none, id->saved_caps, sizeof none);
    for (auto& d : none)
        d.effective = 0;
    id->caps_cleared = capabilities(none, true);
    return id->caps_cleared;
}

// False when the process could not become itself again: then it must not
// go on as if it had.
bool back_from_caller(const file_identity& id)
{
    if (!id.ids.changed)
        return true;
    bool back = leave_fs_identity(id.ids);
    if (id.caps_cleared) {
        __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3];
        std::memcpy(caps, id.saved_caps, sizeof caps);
        back = capabilities(caps, true) && back;
    }
    return back;
}

} // namespace

crd_open_result open_crd_file(const char* path, const crd_reader& reader)
{
    // The path is resolved with the caller's rights: a file behind a
    // directory they may not search, or another process's descriptor,
    // working directory or root under /proc/PID, is none of theirs. O_PATH
    // opens nothing for reading, so no device or FIFO acts yet.
    file_identity id{};
    unique_fd probe;
    int error = EPERM;
    // Root's own run walks the path one judged name at a time: a lookup by
    // the whole path would ask a FUSE server of the user's, mounted on a
    // directory of it that a group of users may write, and wait for it. A
    // path through a link (/proc/PID/root too) is root's choice, opened as
    // named, as is one with a trailing slash, which names no file.
    const std::size_t length = std::strlen(path);
    if (reader.uid == 0 && length != 0 && path[length - 1] != '/') {
        walked_path w = walk_path(path, nullptr, run_mount_view());
        switch (w.problem) {
        case walk_problem::none:
            probe = std::move(w.fd);
            break;
        case walk_problem::users_file_system:
        case walk_problem::unknown_file_system:
            return failed(crd_open_status::users_file_system, 0);
        case walk_problem::cannot_open:
            return failed(crd_open_status::cannot_open, w.error);
        default:
            break;
        }
    }
    if (probe.get() < 0 && become_caller(reader, &id)) {
        probe.reset(open(path, O_PATH | O_CLOEXEC));
        error = errno;
    }
    if (!back_from_caller(id))
        return failed(crd_open_status::cannot_open, EPERM);
    if (probe.get() < 0)
        return failed(crd_open_status::cannot_open, error);
    // Root names its file itself, and may name one in another namespace
    // (by /proc/PID/root), whose mount our table does not list: only one
    // known to be a user's is refused.
    if (reader.uid == 0 && judge_mount_of(run_mount_view(), probe.get()) == mount_judgement::users_file_system)
        return failed(crd_open_status::users_file_system, 0);
    struct stat st;
    struct statfs fs;
    if (fstat(probe.get(), &st) != 0 || fstatfs(probe.get(), &fs) != 0)
        return failed(crd_open_status::cannot_open, errno);
    if (!S_ISREG(st.st_mode))
        return failed(crd_open_status::not_regular, 0);
    if (is_pseudo_file_system(static_cast<long>(fs.f_type)))
        return failed(crd_open_status::pseudo_file_system, 0);

    const std::string reopen = descriptor_path(probe.get());
    // /etc/shadow, another user's 0600 file, a log of text users chose: no
    // file but the administrator's crd-files is read with root's rights for
    // a caller who could not read it. The permission check of the reopen of
    // that very file is made with the caller's rights.
    bool short_of_descriptors = false;
    bool administrators = is_administrators(probe.get(), st, reader, &short_of_descriptors);
    // Else read with the caller's rights, the administrator's file would be
    // refused for a reason it does not have.
    if (!administrators && short_of_descriptors)
        return failed(crd_open_status::cannot_open, EMFILE);
    crd_reader opener = reader.uid == 0 || administrators ? crd_reader{0, 0} : reader;
    unique_fd fd;
    error = EPERM;
    if (become_caller(opener, &id)) {
        // O_NONBLOCK: a file whose read could wait returns at once instead.
        fd.reset(open(reopen.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        error = errno;
    }
    bool back = back_from_caller(id);
    probe.reset();
    if (back && fd.get() >= 0)
        return crd_open_result{crd_open_status::ok, 0, std::move(fd), administrators};
    return failed(crd_open_status::cannot_open, back ? error : EPERM);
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
    case crd_open_status::users_file_system:
        return "lies on a file system of the user's";
    case crd_open_status::ok:
        break;
    }
    return "opened";
}
