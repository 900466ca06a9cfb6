// SPDX-License-Identifier: MIT
// tarvik and tarvik-check make the same mount table of every crd-file of the
// reader's tests: what the check says would run is what tarvik runs.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "check_rules.hpp"
#include "entry_rules.hpp"
#include "escape.hpp"
#include "private_home.hpp"
#include "reader_cases.hpp"

namespace {

using agree = private_home;

// The (share, mount point) pairs of the check's verdict, in order.
entries verdict(const std::string& report)
{
    entries found;
    std::size_t list = report.find("would run, in this order:\n");
    if (list == std::string::npos)
        return found;
    for (std::size_t at = report.find(": share ", list); at != std::string::npos;
         at = report.find(": share ", at + 1)) {
        std::size_t share = at + 8;
        std::size_t point = report.find(", mount point ", share);
        std::size_t options = report.find(", options ", point);
        if (point == std::string::npos || options == std::string::npos)
            break;
        found.emplace_back(report.substr(share, point - share), report.substr(point + 14, options - point - 14));
    }
    return found;
}

TEST_F(agree, on_the_mount_table_of_every_reader_case)
{
    for (const reader_case& c : reader_cases()) {
        SCOPED_TRACE(c.name);
        // Completed so that tarvik runs whatever table the case makes; the
        // lines added make no entry.
        write_file(crd, c.file + "\n[MOUNT-CMD]\nx\n[USERS]\nalice pw\n");

        run_result check = run_program(TARVIK_CHECK_BIN, {"tarvik-check", crd, "alice"});
        // tarvik mounts nothing on a name that a terminal would act on (a
        // carriage return here), and the check shows it skipped.
        entries mountable;
        for (const auto& entry : c.expected)
            if (is_terminal_safe(entry.second.substr(entry.second.rfind('/') + 1).c_str()))
                mountable.push_back(entry);
        entries expected_shown;
        // Shown as the check shows file text. A share that is no CIFS share
        // (alice's own line read as a mount line, say): its mount name may
        // be a password, which the check never shows, and of the share only
        // what a user name holds.
        for (const auto& [share, point] : mountable) {
            if (is_cifs_share(share))
                expected_shown.emplace_back(escape_text(share.c_str()), escape_text(point.c_str()));
            else
                expected_shown.emplace_back(shown_user_name(crd_text{share.data(), share.size()}),
                                            "/home/alice/(hidden)");
        }
        EXPECT_EQ(verdict(check.out), expected_shown) << check.out;

        remove_tree("/home/alice");
        remove_tree(record);
        ASSERT_EQ(mkdir("/home/alice", 0755), 0);
        for (const auto& [share, point] : c.expected)
            mkdir(point.c_str(), 0755);
        run_result r = as_root(recording, {crd, "alice", "mount"});
        EXPECT_EQ(r.status, 1);
        entries ran;
        for (const invocation& i : read_record(record))
            ran.emplace_back(i.arguments[0], i.cwd);
        EXPECT_EQ(ran, mountable);
    }
}

} // namespace
