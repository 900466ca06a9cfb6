// SPDX-License-Identifier: MIT
#include "system_log.hpp"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Root of the machine, not of a user namespace: in one of the caller's
// own, where our set-user-ID bit has no effect, they may map themselves
// to uid 0 or to anyone, and our lines would speak in others' names.
bool is_machine_root()
{
    if (geteuid() != 0)
        return false;
    int fd = open("/proc/self/uid_map", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char map[256];
    ssize_t n = read(fd, map, sizeof map - 1);
    close(fd);
    if (n <= 0)
        return false;
    map[n] = '\0';
    unsigned long inside = 1, outside = 1, count = 0;
    char rest = '\0';
    // The initial namespace maps every uid to itself, on one line.
    return std::sscanf(map, " %lu %lu %lu %c", &inside, &outside, &count, &rest) == 3 && inside == 0 &&
           outside == 0 && count == 4294967295UL;
}

} // namespace

void log_line(int priority, const std::string& text)
{
    static const bool allowed = is_machine_root();
    static bool opened = false;
    if (!allowed)
        return;
    if (!opened) {
        openlog("tarvik", LOG_PID, LOG_AUTHPRIV);
        opened = true;
    }
    syslog(priority, "%s", text.c_str());
}
