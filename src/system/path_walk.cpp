// SPDX-License-Identifier: MIT
#include "system/path_walk.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
    view.table_error = 0;
    switch (judge_mount_of(view, fd)) {
    case mount_judgement::users_file_system:
        return walk_problem::users_file_system;
    case mount_judgement::unknown:
        // The mount table, where it is read, takes a descriptor too: a
        // caller's small limit is told as what it is.
        if (view.table_error == EMFILE || view.table_error == ENFILE) {
            errno = view.table_error;
            return walk_problem::cannot_open;
        }
        return walk_problem::unknown_file_system;
    case mount_judgement::ok:
        break;
    }
    return fstat(fd, st) == 0 ? walk_problem::none : walk_problem::cannot_open;
}

// name in the directory dir_fd ("/" for -1), opened without following a
// link and judged. The directory's own mount was judged as it was opened:
// the lookup asks nothing of a user's file system.
walked_path open_judged(int dir_fd, const char* name, mount_view& view)
{
    walked_path w{};
    w.problem = walk_problem::none;
    w.fd.reset(dir_fd < 0 ? open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                          : openat(dir_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (w.fd.get() < 0)
        return refused(walk_problem::cannot_open, errno);
    if (walk_problem problem = judge_and_stat(w.fd.get(), view, &w.st); problem != walk_problem::none)
        return refused(problem, problem == walk_problem::cannot_open ? errno : 0);
    return w;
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
    walked_path w = open_judged(-1, "/", view);
    if (w.problem != walk_problem::none)
        return w;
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
        w = open_judged(w.fd.get(), name.c_str(), view);
        if (w.problem != walk_problem::none)
            return w;
    }
    if (S_ISLNK(w.st.st_mode))
        return refused(walk_problem::symbolic_link);
    return w;
}

walked_path walk_path_through_links(std::string_view path, mount_view& view)
{
    if (path.empty() || path[0] != '/')
        return refused(walk_problem::not_absolute);
    // The names still to walk, the next one last, and the directories
    // walked, "/" first: ".." goes back one of these, never by a lookup.
    std::vector<std::string> names;
    auto push_names = [&names](std::string_view text) {
        std::vector<std::string> in_order;
        for (std::size_t p = 0; p < text.size();) {
            const std::size_t end = std::min(text.find('/', p), text.size());
            if (end > p)
                in_order.emplace_back(text.substr(p, end - p));
            p = end + 1;
        }
        names.insert(names.end(), in_order.rbegin(), in_order.rend());
    };
    push_names(path);
    std::vector<walked_path> dirs;
    dirs.push_back(open_judged(-1, "/", view));
    if (dirs.back().problem != walk_problem::none)
        return std::move(dirs.back());
    // As the kernel's own limit on the links of one lookup.
    int links = 0;
    while (!names.empty()) {
        const std::string name = std::move(names.back());
        names.pop_back();
        if (name == ".")
            continue;
        if (name == "..") {
            if (dirs.size() > 1)
                dirs.pop_back();
            continue;
        }
        if (!S_ISDIR(dirs.back().st.st_mode))
            return refused(walk_problem::cannot_open, ENOTDIR);
        walked_path next = open_judged(dirs.back().fd.get(), name.c_str(), view);
        if (next.problem != walk_problem::none)
            return next;
        if (!S_ISLNK(next.st.st_mode)) {
            dirs.push_back(std::move(next));
            continue;
        }
        // A link is read where it lies, on a mount judged above; its
        // target is walked as the rest of the path is.
        char target[4096];
        const ssize_t n = readlinkat(next.fd.get(), "", target, sizeof target);
        if (++links > 40 || n <= 0 || static_cast<std::size_t>(n) == sizeof target)
            return refused(walk_problem::cannot_open, n < 0 ? errno : ELOOP);
        const std::string_view text(target, static_cast<std::size_t>(n));
        push_names(text);
        if (text[0] == '/')
            dirs.resize(1);
    }
    return std::move(dirs.back());
}
