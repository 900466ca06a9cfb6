// SPDX-License-Identifier: MIT
#include "run/tarvik_copies.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "crd/escape.hpp"
#include "system/io.hpp"
#include "system/mount_view.hpp"
#include "system/path_walk.hpp"
#include "system/proc_text.hpp"
#include "system/unique_fd.hpp"

namespace {

// No build of tarvik comes near this: a larger file is of another build.
constexpr off_t largest_compared = 64L << 20;

struct found_file {
    unique_fd fd;
    struct stat st;
};

// A FUSE file system of a user's (their ~/bin on an administrator's PATH)
// is asked nothing: its server need never answer a lookup, and nothing on
// it runs set-user-ID. Each directory is walked a judged name at a time,
// through the links on its way (/bin as /usr/bin). The file is opened for
// reading only once it is known to be a regular one, so that no FIFO or
// device named tarvik acts or holds the check.
bool open_copy(const std::string& dir, std::string_view name, uid_t owner, found_file* out)
{
    mount_view& view = run_mount_view();
    walked_path w = walk_path_through_links(dir, view);
    if (w.problem != walk_problem::none || !S_ISDIR(w.st.st_mode))
        return false;
    const unique_fd dir_fd = std::move(w.fd);
    // A link is not followed: its target may be on a user's file system.
    const unique_fd probe(openat(dir_fd.get(), std::string(name).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (probe.get() < 0 || judge_mount_of(view, probe.get()) != mount_judgement::ok ||
        fstat(probe.get(), &out->st) != 0 || !S_ISREG(out->st.st_mode) || (out->st.st_mode & S_ISUID) == 0 ||
        out->st.st_uid != owner)
        return false;
    out->fd.reset(open(descriptor_path(probe.get()).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return out->fd.get() >= 0;
}

bool read_block(int fd, off_t at, char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n =
            retry_on_eintr([&] { return pread(fd, buffer + done, size - done, at + static_cast<off_t>(done)); });
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool same_bytes(const found_file& a, const found_file& b)
{
    if (a.st.st_size != b.st.st_size || a.st.st_size > largest_compared)
        return false;
    static char left[16384], right[16384];
    for (off_t at = 0; at < a.st.st_size; at += static_cast<off_t>(sizeof left)) {
        const std::size_t n = static_cast<std::size_t>(std::min<off_t>(sizeof left, a.st.st_size - at));
        if (!read_block(a.fd.get(), at, left, n) || !read_block(b.fd.get(), at, right, n) ||
            std::memcmp(left, right, n) != 0)
            return false;
    }
    return true;
}

} // namespace

std::vector<program_copy> find_setuid_copies(std::string_view name, const char* path_variable,
                                             const std::vector<std::string>& dirs, uid_t owner)
{
    // Each directory, and whether PATH named it.
    std::vector<std::pair<std::string, bool>> candidates;
    for (std::string_view rest = path_variable != nullptr ? path_variable : ""; !rest.empty();) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // A relative entry names a different file in each directory the
        // check is run from.
        if (!dir.empty() && dir[0] == '/')
            candidates.emplace_back(std::string(dir), true);
    }
    for (const std::string& dir : dirs)
        candidates.emplace_back(dir, false);

    std::vector<program_copy> copies;
    std::vector<found_file> files;
    for (const auto& [dir, on_path] : candidates) {
        found_file f;
        if (!open_copy(dir, name, owner, &f))
            continue;
        const std::string path = dir + "/" + std::string(name);
        bool seen = false;
        int build = -1;
        for (std::size_t i = 0; i < files.size() && !seen; ++i) {
            seen = files[i].st.st_dev == f.st.st_dev && files[i].st.st_ino == f.st.st_ino;
            if (build < 0 && !seen && same_bytes(files[i], f))
                build = copies[i].build;
        }
        if (seen)
            continue;
        if (build < 0) {
            build = 0;
            for (const program_copy& c : copies)
                build = std::max(build, c.build + 1);
        }
        copies.push_back(program_copy{path, build, on_path});
        files.push_back(std::move(f));
    }
    return copies;
}

std::vector<std::string> other_build_warnings(const std::vector<program_copy>& copies)
{
    std::vector<std::string> warnings;
    if (copies.empty())
        return warnings;
    const program_copy& first = copies.front();
    const std::string first_shown = escape_text(first.path.c_str());
    for (const program_copy& c : copies) {
        if (c.build == first.build)
            continue;
        warnings.push_back(escape_text(c.path.c_str()) + " is a set-user-ID copy of another build than " +
                           first_shown + (first.on_path ? ", which PATH runs first" : ", found first") +
                           ": the two mount by different rules, so a mount by hand can stack on a login's; "
                           "keep one");
    }
    return warnings;
}

int warn_of_other_tarvik_builds(const char* path_variable)
{
    const std::vector<std::string> dirs(std::begin(usual_program_dirs), std::end(usual_program_dirs));
    const std::vector<std::string> warnings =
        other_build_warnings(find_setuid_copies("tarvik", path_variable, dirs, 0));
    for (const std::string& w : warnings)
        std::fprintf(stderr, "tarvik-check: warning: %s\n", w.c_str());
    return static_cast<int>(warnings.size());
}
