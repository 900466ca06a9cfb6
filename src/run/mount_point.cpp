// SPDX-License-Identifier: MIT
#include "run/mount_point.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "system/fs_identity.hpp"
#include "system/mountinfo.hpp"
#include "system/unique_fd.hpp"

namespace {

mount_point_check failed(mount_point_status status, int error = 0, bool exists = true)
{
    return mount_point_check{status, error, -1, exists};
}

} // namespace

mount_point_status check_file_system_of(int fd)
{
    // AT_STATX_DONT_SYNC: FUSE answers from what it holds, asking nothing.
    struct statx sx;
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_MNT_ID, &sx) != 0)
        return mount_point_status::mount_root_unknown;
    std::string mountinfo;
    if (!read_mountinfo(&mountinfo))
        return mount_point_status::mount_root_unknown;
    if ((sx.stx_mask & STATX_MNT_ID) != 0) {
        if (mount_type_in(mountinfo.data(), mountinfo.size(), sx.stx_mnt_id).empty())
            return mount_point_status::mount_root_unknown;
        return is_users_file_system(mountinfo.data(), mountinfo.size(), sx.stx_mnt_id)
                   ? mount_point_status::users_file_system
                   : mount_point_status::ok;
    }
    // A kernel before 5.8 has no mount IDs in statx: the file system's
    // device then, which all of its mounts share.
    const std::string device = std::to_string(sx.stx_dev_major) + ":" + std::to_string(sx.stx_dev_minor);
    const int users = users_file_system_on(mountinfo.data(), mountinfo.size(), device);
    if (users < 0)
        return mount_point_status::mount_root_unknown;
    return users != 0 ? mount_point_status::users_file_system : mount_point_status::ok;
}

mount_point_check check_mount_point(int home_fd, const char* name, run_mode mode, uid_t owner,
                                    const char* accepted_types)
{
    if (!is_path_component(name))
        return failed(mount_point_status::bad_path, 0, false);

    // O_PATH reads nothing of the file system mounted there, so a dead
    // server cannot hang the check; O_NOFOLLOW stops a planted link.
    unique_fd fd(openat(home_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        int error = errno;
        if (error == ENOENT)
            return failed(mount_point_status::missing, 0, false);
        return failed(mount_point_status::unusable, error, false);
    }

    struct statx sx;
    if (statx(fd.get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
              STATX_TYPE | STATX_UID | STATX_MNT_ID, &sx) != 0)
        return failed(mount_point_status::unusable, errno);

    mount_point_facts facts{};
    facts.symbolic_link = S_ISLNK(sx.stx_mode);
    facts.directory = S_ISDIR(sx.stx_mode);
    facts.owner = sx.stx_uid;
    facts.mount_root_known = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
    facts.mount_root = facts.mount_root_known && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // The mount's type, matched by its ID: statfs would ask a CIFS server,
    // and a dead one would hang us.
    std::string type;
    if (facts.directory && facts.mount_root && (sx.stx_mask & STATX_MNT_ID) != 0) {
        std::string mountinfo;
        if (read_mountinfo(&mountinfo))
            type = mount_type_in(mountinfo.data(), mountinfo.size(), sx.stx_mnt_id);
    }
    facts.type_known = !type.empty();
    facts.type_accepted = is_accepted_type(accepted_types, type);
    facts.users_file_system =
        facts.directory && check_file_system_of(fd.get()) == mount_point_status::users_file_system;
    const mount_point_status status = judge_mount_point(facts, mode, owner);
    if (status != mount_point_status::ok)
        return failed(status);
    return mount_point_check{status, 0, fd.release(), true};
}

int open_home_of(const char* mount_point, const char** name)
{
    std::string home;
    if (int error = split_mount_point(mount_point, &home, name)) {
        errno = error;
        return -1;
    }
    return open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int make_mount_point(int home_fd, const char* name, uid_t uid, gid_t gid)
{
    if (!is_path_component(name))
        return EINVAL;
    if (int error = home_takes_mount_points(home_fd, uid))
        return error;
    fs_identity saved{};
    int error = 0;
    if (!take_fs_identity(uid, gid, &saved)) {
        error = EPERM;
    } else {
        // Exactly 0700, whatever umask the caller left us.
        mode_t before = umask(0);
        // mkdirat follows no link in its last component: any name that
        // stands there fails with EEXIST and is checked as it is.
        if (mkdirat(home_fd, name, 0700) != 0)
            error = errno;
        umask(before);
    }
    if (!leave_fs_identity(saved))
        return EPERM;
    return error;
}

int home_takes_mount_points(int home_fd, uid_t uid)
{
    // The pinned home itself, not its name: a home that is another's, or
    // root's, gets nothing made in it.
    struct stat home;
    if (fstat(home_fd, &home) != 0)
        return errno;
    return S_ISDIR(home.st_mode) && home.st_uid == uid ? 0 : ENOTDIR;
}

