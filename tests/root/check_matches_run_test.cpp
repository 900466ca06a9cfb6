// SPDX-License-Identifier: MIT
// tarvik and tarvik-check plan the same entries of every crd-file of the
// reader's tests: tarvik-check reads with a line observer (the reader then
// takes no shortcuts) and previews tarvik's own plan, so what that plan
// runs is what tarvik runs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>

#include "crd/crd_file.hpp"
#include "crd/entry_rules.hpp"
#include "crd/escape.hpp"
#include "fixtures/private_home.hpp"
#include "fixtures/reader_cases.hpp"
#include "plan/mount_plan.hpp"
#include "system/account.hpp"

namespace {

using agree = private_home;

void ignore_line(void*, const crd_line&) {}

// The (share, mount point) pairs that the plan of an observed reading runs.
entries planned(const std::string& file, const char* user)
{
    auto table = std::make_unique<mount_table>();
    user_credentials credentials{};
    crd_memory memory{file.data(), file.size()};
    crd_observer observer{nullptr, ignore_line, nullptr};
    read_crd_file(crd_source_from_memory(&memory), user, *table, credentials, &observer);
    const mount_plan plan = plan_mount_table(*table, run_mode::mount, look_up_account(user), credentials,
                                             "/sbin/mount.cifs", false);
    entries found;
    for (const entry_plan& p : plan.entries)
        if (!p.refusal)
            found.emplace_back(p.entry->share, p.entry->mount_point);
    return found;
}

TEST_F(agree, on_the_entries_of_every_reader_case)
{
    for (const reader_case& c : reader_cases()) {
        SCOPED_TRACE(c.name);
        // Completed so that tarvik runs whatever table the case makes; the
        // lines added make no entry.
        std::string file = c.file + "\n[MOUNT-CMD]\nx\n[USERS]\nalice pw\n";
        // tarvik mounts nothing on a name, nor a share, that a terminal
        // would act on (a carriage return or a tab here).
        entries mountable;
        for (const auto& entry : c.expected)
            if (is_terminal_safe(entry.second.substr(entry.second.rfind('/') + 1).c_str()) &&
                is_terminal_safe(entry.first.c_str()))
                mountable.push_back(entry);
        EXPECT_EQ(planned(file, "alice"), mountable);

        write_file(crd, file);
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
