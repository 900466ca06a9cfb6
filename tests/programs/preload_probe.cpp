// SPDX-License-Identifier: MIT
// A library that a user would put into LD_PRELOAD: when any process loads
// it, it appends the process's ids and program to PROBE_RECORD.
#include <cstdio>
#include <unistd.h>

#ifndef PROBE_RECORD
#error "PROBE_RECORD must be set by the build"
#endif

__attribute__((constructor)) static void record_load()
{
    char exe[256] = "";
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0)
        exe[n] = '\0';
    if (FILE* f = std::fopen(PROBE_RECORD, "a")) {
        std::fprintf(f, "uid %u euid %u %s\n", getuid(), geteuid(), exe);
        std::fclose(f);
    }
}
