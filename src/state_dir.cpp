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

int lock_user_mounts(const char* state_dir, uid_t uid)
{
    // Taken before the run is root in full: what it makes is root's group's
    // too, whatever group the caller runs with.
    const gid_t group = static_cast<gid_t>(setfsgid(0));
    int dir_fd = open_state_dir(state_dir);
    if (dir_fd < 0) {
        const int error = errno;
        setfsgid(group);
        errno = error;
        return -1;
    }
    // A name no user's records can have: those begin with a letter, a digit
    // or "_".
    std::string name = ".mounts-" + std::to_string(uid);
    int fd = lock_state_file(dir_fd, name.c_str(), true);
    int error = errno;
    close(dir_fd);
    setfsgid(group);
    errno = error;
    return fd;
}
