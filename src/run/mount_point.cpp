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
#include "system/mount_view.hpp"
#include "system/unique_fd.hpp"

namespace {

mount_point_check failed(mount_point_status status, int error = 0, bool exists = true)
{
    return mount_point_check{status, error, -1, exists};
}

} // namespace

mount_point_status check_file_system_of(int fd)
{
    switch (judge_mount_of(run_mount_view(), fd)) {
    case mount_judgement::ok:
        return mount_point_status::ok;
    case mount_judgement::users_file_system:
        return mount_point_status::users_file_system;
    case mount_judgement::unknown:
        break;
    }
    return mount_point_status::mount_root_unknown;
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

    // Its mount first, by its ID; then what it is, from what the file
    // system holds (AT_STATX_DONT_SYNC): a dead CIFS server, or a FUSE
    // server of the user's, is asked nothing.
    const mount_facts mount = mount_facts_in(run_mount_view(), fd.get(), home_fd);
    struct statx sx;
    if (statx(fd.get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_UID, &sx) !=
        0)
        return failed(mount_point_status::unusable, errno);

    mount_point_facts facts{};
    facts.symbolic_link = S_ISLNK(sx.stx_mode);
    facts.directory = S_ISDIR(sx.stx_mode);
    facts.owner = sx.stx_uid;
    facts.mount_root_known = mount.mount_root_known;
    facts.mount_root = mount.mount_root;
    // The mount's type, matched by its ID: statfs would ask a CIFS server,
    // and a dead one would hang us.
    // One this run's helper made is of the type the helper mounts, where
    // the view kept no more of it than that.
    const bool roots_mount = facts.directory && facts.mount_root;
    const std::string type = roots_mount ? mount.type : std::string();
    const bool own_untyped = roots_mount && mount.own && type.empty();
    facts.type_known = !type.empty() || own_untyped;
    facts.type_accepted = is_accepted_type(accepted_types, type) || own_untyped;
    // A mount that cannot be told is a user's to a mount, which would start
    // the helper inside it: one the user detached just after our open
    // would otherwise pass on its owner alone.
    facts.users_file_system = facts.directory && (mount.judgement == mount_judgement::users_file_system ||
                                                  (mode == run_mode::mount && mount.judgement == mount_judgement::unknown));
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

