// SPDX-License-Identifier: MIT
#include "mount_point.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mount_point_check failed(mount_point_status status, int error = 0, bool exists = true)
{
    return mount_point_check{status, error, -1, exists};
}

// The fields of one /proc/self/mountinfo line that we read:
// "ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER".
// Paths escape blanks as \040, so fields split on blanks.
struct mountinfo_line {
    std::uint64_t id;
    std::string_view point;  // escaped: blanks, tabs, new lines and "\\" as \ooo
    std::string_view type;
    std::string_view super_options;  // the last field
};

bool parse_mountinfo_line(std::string_view line, mountinfo_line* out)
{
    std::uint64_t id = 0;
    std::size_t p = 0;
    for (; p < line.size() && line[p] >= '0' && line[p] <= '9'; ++p)
        id = id * 10 + static_cast<std::uint64_t>(line[p] - '0');
    if (p == 0 || p >= line.size() || line[p] != ' ')
        return false;
    std::size_t sep = line.find(" - ", p);
    if (sep == std::string_view::npos)
        return false;
    std::size_t type = sep + 3;
    std::size_t type_end = std::min(line.find(' ', type), line.size());
    std::size_t last = line.rfind(' ');
    // The mount point is the fifth field.
    std::size_t field = p;
    for (int skip = 0; skip < 3 && field != std::string_view::npos; ++skip)
        field = line.find(' ', field + 1);
    std::size_t point_end = field != std::string_view::npos ? line.find(' ', field + 1) : std::string_view::npos;
    out->point = point_end != std::string_view::npos && point_end < sep ? line.substr(field + 1, point_end - field - 1)
                                                                        : std::string_view();
    out->id = id;
    out->type = line.substr(type, type_end - type);
    out->super_options = last >= type_end ? line.substr(last + 1) : std::string_view();
    return true;
}

// Calls visit for each parsed line of a mountinfo text.
template <typename visit_fn>
void for_each_mount(const char* mountinfo, std::size_t size, visit_fn visit)
{
    std::string_view all(mountinfo, size);
    while (!all.empty()) {
        std::size_t nl = std::min(all.find('\n'), all.size());
        mountinfo_line line;
        if (parse_mountinfo_line(all.substr(0, nl), &line) && !visit(line))
            return;
        all.remove_prefix(std::min(nl + 1, all.size()));
    }
}

} // namespace

bool read_mountinfo(std::string* text)
{
    int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[16384];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        text->append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return true;
}

std::string mount_type_in(const char* mountinfo, std::size_t size, std::uint64_t mount_id)
{
    std::string type;
    for_each_mount(mountinfo, size, [&](const mountinfo_line& line) {
        if (line.id != mount_id)
            return true;
        type = line.type;
        return false;
    });
    return type;
}

namespace {

// A path as mountinfo writes it: the kernel escapes these four.
std::string mountinfo_escaped(std::string_view path)
{
    std::string s;
    for (char c : path) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            const auto u = static_cast<unsigned char>(c);
            s += '\\';
            s += static_cast<char>('0' + (u >> 6));
            s += static_cast<char>('0' + ((u >> 3) & 7));
            s += static_cast<char>('0' + (u & 7));
        } else {
            s += c;
        }
    }
    return s;
}

} // namespace

bool mount_point_listed(const char* mountinfo, std::size_t size, const char* accepted_types, const char* path)
{
    const std::string wanted = mountinfo_escaped(path);
    bool listed = false;
    for_each_mount(mountinfo, size, [&](const mountinfo_line& line) {
        listed = line.point == wanted && is_accepted_type(accepted_types, std::string(line.type));
        return !listed;
    });
    return listed;
}

int count_user_mounts(const char* mountinfo, std::size_t size, const char* accepted_types, uid_t uid)
{
    const std::string owner = "uid=" + std::to_string(uid);
    int count = 0;
    for_each_mount(mountinfo, size, [&](const mountinfo_line& line) {
        if (!is_accepted_type(accepted_types, std::string(line.type)))
            return true;
        std::string_view options = line.super_options;
        while (!options.empty()) {
            std::size_t comma = std::min(options.find(','), options.size());
            if (options.substr(0, comma) == owner) {
                ++count;
                break;
            }
            options.remove_prefix(std::min(comma + 1, options.size()));
        }
        return true;
    });
    return count;
}

bool is_accepted_type(const char* accepted_types, const std::string& type)
{
    if (type.empty())
        return false;
    for (const char* p = accepted_types; *p != '\0';) {
        const char* comma = std::strchr(p, ',');
        std::size_t n = comma != nullptr ? static_cast<std::size_t>(comma - p) : std::strlen(p);
        if (n == type.size() && std::memcmp(p, type.data(), n) == 0)
            return true;
        if (comma == nullptr)
            break;
        p = comma + 1;
    }
    return false;
}

uid_t mount_point_owner(bool account_known, uid_t account_uid, uid_t caller)
{
    return account_known ? account_uid : caller;
}

mount_point_check check_mount_point(int home_fd, const char* name, run_mode mode, uid_t owner,
                                    const char* accepted_types)
{
    if (!is_path_component(name))
        return failed(mount_point_status::bad_path, 0, false);

    // O_PATH reads nothing of the file system mounted there, so a dead
    // server cannot hang the check; O_NOFOLLOW stops a planted link.
    int fd = openat(home_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        if (error == ENOENT)
            return failed(mount_point_status::missing, 0, false);
        return failed(mount_point_status::unusable, error, false);
    }

    struct statx sx;
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
              STATX_TYPE | STATX_UID | STATX_MNT_ID, &sx) != 0) {
        int error = errno;
        close(fd);
        return failed(mount_point_status::unusable, error);
    }

    mount_point_status status = mount_point_status::ok;
    bool mount_root_known = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
    bool mount_root = mount_root_known && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // The mount's type, matched by its ID: statfs would ask a CIFS server,
    // and a dead one would hang us.
    std::string type;
    if (S_ISDIR(sx.stx_mode) && mount_root && (sx.stx_mask & STATX_MNT_ID) != 0) {
        std::string mountinfo;
        if (read_mountinfo(&mountinfo))
            type = mount_type_in(mountinfo.data(), mountinfo.size(), sx.stx_mnt_id);
    }
    bool accepted = is_accepted_type(accepted_types, type);

    if (S_ISLNK(sx.stx_mode))
        status = mount_point_status::symbolic_link;
    else if (!S_ISDIR(sx.stx_mode))
        status = mount_point_status::not_directory;
    else if (mode == run_mode::mount && accepted)
        // A second login must not stack the share again.
        status = mount_point_status::already_mounted;
    else if (mode == run_mode::mount && owner != 0 && sx.stx_uid != owner)
        // Else a user could mount over a directory they were given no
        // right to, such as one an administrator keeps in their home, or a
        // team directory exchanged into it from the user's own namespace.
        status = mount_point_status::not_owned;
    else if (mode == run_mode::umount && !mount_root_known)
        status = mount_point_status::mount_root_unknown;
    else if (mode == run_mode::umount && !mount_root)
        status = mount_point_status::not_mount_point;
    else if (mode == run_mode::umount && type.empty())
        status = mount_point_status::mount_root_unknown;
    else if (mode == run_mode::umount && !accepted)
        // Only accepted types are unmounted, so that a crd-file line cannot
        // unmount a file system an administrator mounted in the user's home.
        status = mount_point_status::not_accepted_type;
    else if (mode == run_mode::umount && owner != 0 && sx.stx_uid != owner)
        // A share mounted for the user belongs to them (uid=); one that
        // does not was mounted for someone else, and neither a crd-file of
        // the caller's own nor an exchange at logout may unmount it.
        status = mount_point_status::not_owned;

    if (status != mount_point_status::ok) {
        close(fd);
        return failed(status);
    }
    return mount_point_check{status, 0, fd, true};
}

int split_mount_point(const char* mount_point, std::string* home, const char** name)
{
    const char* slash = std::strrchr(mount_point, '/');
    std::size_t home_size = slash ? static_cast<std::size_t>(slash - mount_point) : 0;
    if (slash == nullptr || home_size == 0 || home_size >= path_field_size)
        return EINVAL;
    home->assign(mount_point, home_size);
    *name = slash + 1;
    return 0;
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
    // setfsuid reports no error: the second call tells whether it took.
    gid_t saved_gid = static_cast<gid_t>(setfsgid(gid));
    uid_t saved_uid = static_cast<uid_t>(setfsuid(uid));
    int error = 0;
    if (static_cast<uid_t>(setfsuid(uid)) != uid || static_cast<gid_t>(setfsgid(gid)) != gid) {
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
    setfsuid(saved_uid);
    setfsgid(saved_gid);
    if (static_cast<uid_t>(setfsuid(saved_uid)) != saved_uid ||
        static_cast<gid_t>(setfsgid(saved_gid)) != saved_gid)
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

const char* mount_point_status_text(mount_point_status status)
{
    switch (status) {
    case mount_point_status::bad_path:
        return "not a directory directly below a home directory";
    case mount_point_status::home_unusable:
        return "cannot open the home directory";
    case mount_point_status::missing:
        return "no such directory";
    case mount_point_status::unusable:
        return "cannot open";
    case mount_point_status::symbolic_link:
        return "is a symbolic link";
    case mount_point_status::not_directory:
        return "not a directory";
    case mount_point_status::not_owned:
        return "not owned by the user";
    case mount_point_status::already_mounted:
        return "already mounted";
    case mount_point_status::not_mount_point:
        return "not a mount point";
    case mount_point_status::not_accepted_type:
        return "not a CIFS mount";
    case mount_point_status::mount_root_unknown:
        return "cannot tell what is mounted there";
    case mount_point_status::cannot_make:
        return "cannot make the directory";
    case mount_point_status::ok:
        break;
    }
    return "refused";
}
