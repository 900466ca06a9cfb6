// SPDX-License-Identifier: MIT
// Starts a program the way su starts PAM: the invoking user as real uid and
// group, root as effective and saved uid.
//   su_launcher UID GID PROGRAM [ARG...]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fputs("usage: su_launcher uid gid program [arg...]\n", stderr);
        return 2;
    }
    const uid_t uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
    const gid_t gid = static_cast<gid_t>(std::strtoul(argv[2], nullptr, 10));
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, 0, 0) != 0) {
        std::fprintf(stderr, "su_launcher: cannot set the ids: %s\n", std::strerror(errno));
        return 2;
    }
    execv(argv[3], argv + 3);
    std::fprintf(stderr, "su_launcher: cannot start %s: %s\n", argv[3], std::strerror(errno));
    return 2;
}
