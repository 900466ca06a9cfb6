#include "mount_point.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mount_point_check failed(mount_point_status status, int error = 0)
{
    return mount_point_check{status, error, -1};
}

} // namespace

mount_point_check check_mount_point(int home_fd, const char* name, run_mode mode, uid_t caller)
{
    if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
        std::strchr(name, '/') != nullptr)
        return failed(mount_point_status::bad_path);

    // O_PATH reads nothing of the file system mounted there, so a dead
    // server cannot hang the check; O_NOFOLLOW stops a planted link.
    int fd = openat(home_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        if (error == ENOENT)
            return failed(mount_point_status::missing);
        return failed(mount_point_status::unusable, error);
    }

    struct statx sx;
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
              STATX_TYPE | STATX_UID, &sx) != 0) {
        int error = errno;
        close(fd);
        return failed(mount_point_status::unusable, error);
    }

    mount_point_status status = mount_point_status::ok;
    if (S_ISLNK(sx.stx_mode))
        status = mount_point_status::symbolic_link;
    else if (!S_ISDIR(sx.stx_mode))
        status = mount_point_status::not_directory;
    else if (mode == run_mode::mount && caller != 0 && sx.stx_uid != caller)
        // Else a user could mount over a directory they were given no
        // right to, such as one an administrator keeps in their home.
        status = mount_point_status::not_owned;
    else if (mode == run_mode::umount && (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0)
        status = mount_point_status::mount_root_unknown;
    else if (mode == run_mode::umount && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0)
        // Only a mount point keeps its path: a mounted directory can be
        // neither renamed nor replaced while the unmount program runs.
        status = mount_point_status::not_mount_point;

    if (status != mount_point_status::ok) {
        close(fd);
        return failed(status);
    }
    return mount_point_check{status, 0, fd};
}

mount_point_check open_mount_point(const char* mount_point, run_mode mode, uid_t caller)
{
    const char* slash = std::strrchr(mount_point, '/');
    std::size_t home_size = slash ? static_cast<std::size_t>(slash - mount_point) : 0;
    if (slash == nullptr || home_size == 0 || home_size >= path_field_size)
        return failed(mount_point_status::bad_path);

    char home[path_field_size];
    std::memcpy(home, mount_point, home_size);
    home[home_size] = '\0';
    int home_fd = open(home, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (home_fd < 0)
        return failed(mount_point_status::home_unusable, errno);
    mount_point_check check = check_mount_point(home_fd, slash + 1, mode, caller);
    close(home_fd);
    return check;
}
