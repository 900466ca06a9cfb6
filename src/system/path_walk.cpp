// SPDX-License-Identifier: MIT
#include "system/path_walk.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The walk's own descriptor closes as it returns this.
walked_path refused(walk_problem problem, int error = 0)
{
    walked_path w{};
    w.problem = problem;
    w.error = error;
    return w;
}

// The mount of a descriptor just opened, judged before anything looks at
// it; then what it is.
walk_problem judge_and_stat(int fd, mount_view& view, struct stat* st)
{
    switch (judge_mount_of(view, fd)) {
    case mount_judgement::users_file_system:
        return walk_problem::users_file_system;
    case mount_judgement::unknown:
        return walk_problem::unknown_file_system;
    case mount_judgement::ok:
        break;
    }
    return fstat(fd, st) == 0 ? walk_problem::none : walk_problem::cannot_open;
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

walked_path walk_path(std::string_view path, bool (*directory_ok)(const struct stat&), mount_view& view)
{
    if (path.empty() || path[0] != '/')
        return refused(walk_problem::not_absolute);
    walked_path w{};
    w.problem = walk_problem::none;
    w.fd.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (w.fd.get() < 0)
        return refused(walk_problem::cannot_open, errno);
    if (walk_problem problem = judge_and_stat(w.fd.get(), view, &w.st); problem != walk_problem::none)
        return refused(problem, problem == walk_problem::cannot_open ? errno : 0);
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
        // The directory's own mount was judged as it was opened: the
        // lookup asks nothing of a user's file system.
        int next = openat(w.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return refused(walk_problem::cannot_open, errno);
        w.fd.reset(next);
        if (walk_problem problem = judge_and_stat(w.fd.get(), view, &w.st); problem != walk_problem::none)
            return refused(problem, problem == walk_problem::cannot_open ? errno : 0);
    }
    if (S_ISLNK(w.st.st_mode))
        return refused(walk_problem::symbolic_link);
    return w;
}
