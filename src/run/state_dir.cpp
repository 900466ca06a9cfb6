// SPDX-License-Identifier: MIT
#include "run/state_dir.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/io.hpp"
#include "system/root_owned.hpp"

unique_fd open_state_dir(const char* path)
{
    // Exactly 0700 whatever umask the caller left us: a directory made
    // under umask 0777 would be refused by every later run and login until
    // the next boot.
    const mode_t before = umask(0);
    const int made = mkdir(path, 0700);
    const int made_error = errno;
    umask(before);
    if (made != 0 && made_error != EEXIST) {
        errno = made_error;
        return unique_fd();
    }
    const std::string dir = path;
    const std::size_t slash = dir.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == dir.size()) {
        errno = EINVAL;
        return unique_fd();
    }
    const std::string parent = slash == 0 ? std::string("/") : dir.substr(0, slash);
    unique_fd parent_fd(open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (parent_fd.get() < 0)
        return unique_fd();
    struct stat pst;
    bool parent_ok = fstat(parent_fd.get(), &pst) == 0 && is_roots_unwritable(pst);
    unique_fd fd(parent_ok ? openat(parent_fd.get(), dir.c_str() + slash + 1,
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                           : -1);
    parent_fd.reset();
    struct stat st;
    if (fd.get() >= 0 && (fstat(fd.get(), &st) != 0 || st.st_uid != 0 || (st.st_mode & 07777) != 0700)) {
        fd.reset();
        errno = EPERM;
    }
    if (!parent_ok)
        errno = EPERM;
    return fd;
}

const char* state_dir_refused_text()
{
    return "is not a directory of root's with mode 0700 in one of root's";
}

namespace {

// Polled: flock itself has no timeout, and a timer's signal would be one
// more thing a caller's inherited timers or signals could reach.
bool lock_within(int fd, int wait_seconds)
{
    if (wait_seconds == lock_wait_forever)
        return retry_on_eintr([&] { return flock(fd, LOCK_EX); }) == 0;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    long pause_ms = 1;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long waited_ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        const long left_ms = wait_seconds * 1000L - waited_ms;
        if (left_ms <= 0) {
            errno = EWOULDBLOCK;
            return false;
        }
        const long ms = std::min(pause_ms, left_ms);
        timespec pause{ms / 1000, (ms % 1000) * 1000000};
        nanosleep(&pause, nullptr);
        pause_ms = std::min(pause_ms * 2, 50L);
    }
}

} // namespace

unique_fd lock_state_file(int dir_fd, const char* name, int wait_seconds)
{
    unique_fd fd(openat(dir_fd, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (fd.get() < 0)
        return fd;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1) {
        errno = EPERM;
        return unique_fd();
    }
    // errno stays that of the lock as the descriptor closes.
    if (!lock_within(fd.get(), wait_seconds))
        return unique_fd();
    return fd;
}

namespace {

// A lock of root's for uid in the state directory, root:root whatever
// group the process runs with (an ordinary caller's run takes its turn
// before it is root in full). The names begin with "." as no user's
// records can.
unique_fd lock_user_file(const char* state_dir, const char* prefix, uid_t uid, int wait_seconds)
{
    const gid_t group = static_cast<gid_t>(setfsgid(0));
    unique_fd fd;
    unique_fd dir_fd = open_state_dir(state_dir);
    if (dir_fd.get() >= 0) {
        const std::string name = prefix + std::to_string(uid);
        fd = lock_state_file(dir_fd.get(), name.c_str(), wait_seconds);
    }
    const int error = errno;
    dir_fd.reset();
    setfsgid(group);
    errno = error;
    return fd;
}

} // namespace

unique_fd lock_user_mounts(const char* state_dir, uid_t uid, int wait_seconds)
{
    return lock_user_file(state_dir, ".mounts-", uid, wait_seconds);
}

unique_fd lock_user_turn(const char* state_dir, uid_t uid)
{
    // The caller's own process waits here, theirs to kill and within their
    // limits: as long as it takes.
    return lock_user_file(state_dir, ".turn-", uid, lock_wait_forever);
}
