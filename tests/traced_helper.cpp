// SPDX-License-Identifier: MIT
#include "traced_helper.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "private_home.hpp"

// The assertions are fatal but return only from this function, so a caller that must stop has to
// check for the failure itself.
void require_tracing()
{
    for (const char* tool : {"/usr/bin/strace", TARVIK_MOUNT_HELPER})
        ASSERT_EQ(access(tool, X_OK), 0) << tool << " is missing: tests/run-all installs strace and cifs-utils";
}

run_result traced_run(bool root_run, const std::string& calls, const std::string& trace, run_options options)
{
    // A trace left by an earlier run would otherwise be read as this one's if strace failed to
    // start.
    unlink(trace.c_str());
    // Without -s strace cuts long strings short, and the option text would lose its end.
    strings argv{"strace", "-f", "-qq", "-e", "trace=" + calls, "-s", "4096", "-o", trace};
    if (!root_run)
        argv.insert(argv.end(), {"-u", "nobody"});
    argv.insert(argv.end(), {real, crd, "nobody", "mount"});
    // LeakSanitizer cannot work under a tracer; other builds ignore this.
    options.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    return run_program("/usr/bin/strace", argv, options);
}

std::vector<traced_mount> traced_mounts(const std::string& trace)
{
    std::vector<traced_mount> all;
    std::size_t pos = 0;
    // On a last line without a newline, end and then pos become npos, which ends the loop.
    while ((pos = trace.find("mount(\"", pos)) != std::string::npos) {
        std::size_t end = trace.find('\n', pos);
        std::string line = trace.substr(pos, end - pos);
        pos = end;
        // mount("SOURCE", ".", "cifs", FLAGS, "DATA") = -1 ENODEV
        std::size_t type = line.find("\"cifs\", ");
        if (type == std::string::npos)
            continue;
        // Skips the 8 characters of "cifs", with its quotes, comma and blank.
        std::size_t flags_start = type + 8;
        std::size_t flags_end = line.find(", \"", flags_start);
        // Searched from the end, since a quote and parenthesis may also occur inside the data.
        std::size_t data_end = line.rfind("\")");
        traced_mount m;
        std::size_t source_end = line.find("\", \".\"");
        if (source_end != std::string::npos)
            m.source = line.substr(7, source_end - 7);
        m.flags = line.substr(flags_start, flags_end - flags_start);
        m.data = line.substr(flags_end + 3, data_end - flags_end - 3);
        // Empty items are kept: "a," gives "a" and "", and empty data gives one empty item.
        for (std::size_t p = 0; p <= m.data.size();) {
            std::size_t comma = m.data.find(',', p);
            m.items.push_back(m.data.substr(p, comma == std::string::npos ? std::string::npos : comma - p));
            if (comma == std::string::npos)
                break;
            p = comma + 1;
        }
        all.push_back(m);
    }
    return all;
}

std::size_t items_starting(const strings& items, const std::string& prefix)
{
    std::size_t n = 0;
    // Matches at position 0 only, so "uid=" does not count "cruid=5".
    for (const std::string& i : items)
        n += i.rfind(prefix, 0) == 0;
    return n;
}
