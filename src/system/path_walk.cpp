// SPDX-License-Identifier: MIT
#include "system/path_walk.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "system/mountinfo.hpp"

namespace {

// The walk's own descriptor closes as it returns this.
walked_path refused(walk_problem problem, int error = 0)
{
    walked_path w{};
    w.problem = problem;
    w.error = error;
    return w;
}

// Whether the directory fd lies on a user's file system, by its mount ID:
// AT_STATX_DONT_SYNC asks FUSE nothing. A mount made since the table was
// read (the user may mount on a name of the path while we walk it) is not
// in it: the table is read again into fresh, and a mount it still does not
// name is refused.
walk_problem file_system_problem(int fd, std::string_view mountinfo, std::string* fresh)
{
    if (mountinfo.empty())
        return walk_problem::none;
    struct statx sx;
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_MNT_ID, &sx) != 0 ||
        (sx.stx_mask & STATX_MNT_ID) == 0)
        return walk_problem::unknown_file_system;
    std::string_view table = fresh->empty() ? mountinfo : std::string_view(*fresh);
    if (mount_type_in(table.data(), table.size(), sx.stx_mnt_id).empty()) {
        fresh->clear();
        if (!read_mountinfo(fresh))
            return walk_problem::unknown_file_system;
        table = *fresh;
        if (mount_type_in(table.data(), table.size(), sx.stx_mnt_id).empty())
            return walk_problem::unknown_file_system;
    }
    return is_users_file_system(table.data(), table.size(), sx.stx_mnt_id) ? walk_problem::users_file_system
                                                                          : walk_problem::none;
}

} // namespace

const char* walk_problem_text(walk_problem problem)
{
    switch (problem) {
    case walk_problem::none:
        return nullptr;
    case walk_problem::not_absolute:
        return "is not an absolute path";
    case walk_problem::dot_component:
        return "holds a . or .. component";
    case walk_problem::symbolic_link:
        return "passes through or names a symbolic link";
    case walk_problem::unsafe_directory:
        return "passes through a directory that others than root may write";
    case walk_problem::users_file_system:
        return "lies on a file system of the user's";
    case walk_problem::unknown_file_system:
        return "lies where the file system cannot be told";
    case walk_problem::cannot_open:
        return "cannot be opened";
    }
    return "cannot be opened";
}

walked_path walk_path(std::string_view path, bool (*directory_ok)(const struct stat&), std::string_view mountinfo)
{
    if (path.empty() || path[0] != '/')
        return refused(walk_problem::not_absolute);
    std::string fresh;
    walked_path w{};
    w.problem = walk_problem::none;
    w.fd.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (w.fd.get() < 0 || fstat(w.fd.get(), &w.st) != 0)
        return refused(walk_problem::cannot_open, errno);
    for (std::size_t p = 0; p < path.size();) {
        while (p < path.size() && path[p] == '/')
            ++p;
        if (p == path.size())
            break;
        std::size_t end = path.find('/', p);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string name(path.substr(p, end - p));
        p = end;
        if (name == "." || name == "..")
            return refused(walk_problem::dot_component);
        if (S_ISLNK(w.st.st_mode))
            return refused(walk_problem::symbolic_link);
        if (!S_ISDIR(w.st.st_mode))
            return refused(walk_problem::cannot_open, ENOTDIR);
        if (directory_ok != nullptr && !directory_ok(w.st))
            return refused(walk_problem::unsafe_directory);
        if (walk_problem problem = file_system_problem(w.fd.get(), mountinfo, &fresh); problem != walk_problem::none)
            return refused(problem);
        int next = openat(w.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return refused(walk_problem::cannot_open, errno);
        w.fd.reset(next);
        if (fstat(w.fd.get(), &w.st) != 0)
            return refused(walk_problem::cannot_open, errno);
    }
    if (S_ISLNK(w.st.st_mode))
        return refused(walk_problem::symbolic_link);
    // What it names is looked into by its user, not by us; but a directory
    // cache is, by its helper: its own file system counts too.
    if (S_ISDIR(w.st.st_mode)) {
        if (walk_problem problem = file_system_problem(w.fd.get(), mountinfo, &fresh); problem != walk_problem::none)
            return refused(problem);
    }
    return w;
}
