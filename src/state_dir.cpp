// SPDX-License-Identifier: MIT
#include "state_dir.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

int open_state_dir(const char* path)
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
        return -1;
    }
    const std::string dir = path;
    const std::size_t slash = dir.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == dir.size()) {
        errno = EINVAL;
        return -1;
    }
    const std::string parent = slash == 0 ? std::string("/") : dir.substr(0, slash);
    int parent_fd = open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0)
        return -1;
    struct stat pst;
    bool parent_ok = fstat(parent_fd, &pst) == 0 && pst.st_uid == 0 && (pst.st_mode & 022) == 0;
    int fd = parent_ok ? openat(parent_fd, dir.c_str() + slash + 1, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                       : -1;
    close(parent_fd);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_uid != 0 || (st.st_mode & 07777) != 0700)) {
        close(fd);
        fd = -1;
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

int lock_state_file(int dir_fd, const char* name, bool wait)
{
    int fd = openat(dir_fd, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    while (flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
    }
    return fd;
}

namespace {

// A lock of root's for uid in the state directory, root:root whatever
// group the process runs with (an ordinary caller's run takes its turn
// before it is root in full). The names begin with "." as no user's
// records can.
int lock_user_file(const char* state_dir, const char* prefix, uid_t uid)
{
    const gid_t group = static_cast<gid_t>(setfsgid(0));
    int fd = -1;
    int dir_fd = open_state_dir(state_dir);
    if (dir_fd >= 0) {
        const std::string name = prefix + std::to_string(uid);
        fd = lock_state_file(dir_fd, name.c_str(), true);
    }
    const int error = errno;
    if (dir_fd >= 0)
        close(dir_fd);
    setfsgid(group);
    errno = error;
    return fd;
}

} // namespace

int lock_user_mounts(const char* state_dir, uid_t uid)
{
    return lock_user_file(state_dir, ".mounts-", uid);
}

int lock_user_turn(const char* state_dir, uid_t uid)
{
    return lock_user_file(state_dir, ".turn-", uid);
}
