// SPDX-License-Identifier: MIT
#include "system_log.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

enum class root_answer { no, yes, unknown };

// Root of the machine, not of a user namespace: in one of the caller's
// own, where our set-user-ID bit has no effect, they may map themselves
// to uid 0 or to anyone, and our lines would speak in others' names.
root_answer is_machine_root()
{
    if (geteuid() != 0)
        return root_answer::no;
    int fd = open("/proc/self/uid_map", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        // Out of descriptors now (a caller's small limit) is no answer: the
        // next line may find one, as syslog itself retries its connection.
        return errno == EMFILE || errno == ENFILE ? root_answer::unknown : root_answer::no;
    char map[256];
    ssize_t n = read(fd, map, sizeof map - 1);
    close(fd);
    if (n <= 0)
        return root_answer::no;
    map[n] = '\0';
    unsigned long inside = 1, outside = 1, count = 0;
    char rest = '\0';
    // The initial namespace maps every uid to itself, on one line.
    bool identity = std::sscanf(map, " %lu %lu %lu %c", &inside, &outside, &count, &rest) == 3 && inside == 0 &&
                    outside == 0 && count == 4294967295UL;
    return identity ? root_answer::yes : root_answer::no;
}

} // namespace

void log_line(int priority, const std::string& text)
{
    static root_answer root = root_answer::unknown;
    static bool opened = false;
    if (root == root_answer::unknown)
        root = is_machine_root();
    if (root != root_answer::yes)
        return;
    if (!opened) {
        openlog("tarvik", LOG_PID, LOG_AUTHPRIV);
        opened = true;
    }
    syslog(priority, "%s", text.c_str());
}
