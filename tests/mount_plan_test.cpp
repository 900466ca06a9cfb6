// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mount_plan.hpp"

namespace {

using strings = std::vector<std::string>;

// A table is large: on the heap, as tarvik keeps it.
std::unique_ptr<mount_table> table_of(const std::vector<std::vector<const char*>>& lines)
{
    auto table = std::make_unique<mount_table>();
    // Zero bytes give a count of 0, empty strings throughout and, for a row of two columns, an
    // options_state at its zero value.
    std::memset(table.get(), 0, sizeof *table);
    for (const auto& l : lines) {
        // The strcpy calls check no length, so each text in a row must fit its field in
        // mount_entry, and there can be no more rows than the table has entries.
        mount_entry& e = table->entries[table->count++];
        std::strcpy(e.share, l[0]);
        std::strcpy(e.mount_point, l[1]);
        // The third column is optional, and only a row that has it is marked as given, which keeps
        // "no options" apart from options that were written down.
        if (l.size() > 2) {
            std::strcpy(e.options, l[2]);
            e.options_state = option_state::given;
        }
        e.line_number = table->count;
    }
    return table;
}

const user_credentials alice{"alice", "s3cret"};
// The account exists, with uid 1000 and gid 100; these numbers come back in the helper's options
// as uid=1000, gid=100 and cruid=1000.
const user_account alices{true, 1000, 100};

TEST(plan_mount_table, decides_each_entry_from_the_file_and_the_account_alone)
{
    // One row for each outcome: a good entry, a share that would read as an option, an escape
    // character in the name, an option that is not allowed, alice's own name and password in the
    // place of share and mount point, and a mount point without a slash.
    auto table = table_of({{"//srv/a", "/home/alice/a", "vers=3.0"},
                           {"-o", "/home/alice/b"},
                           {"//srv/c", "/home/alice/c\x1b[2J"},
                           {"//srv/d", "/home/alice/d", "uid=0"},
                           {"alice", "/home/alice/s3cret"},
                           {"//srv/f", "nohome"}});
    const mount_plan plan = plan_mount_table(*table, run_mode::mount, alices, alice, "/test/mount.cifs", false);
    ASSERT_EQ(plan.entries.size(), 6u);
    // refusal is compared only where refused is true, so the empty braces in the other rows merely
    // fill the column.
    const struct {
        const char* home;
        const char* name;  // nullptr: none
        bool refused;
        entry_status refusal;
        const char* share_problem;
        option_fault options;
        bool may_make;
    } expected[] = {
        {"/home/alice", "a", false, {}, nullptr, option_fault::none, true},
        {"/home/alice", "b", true, entry_status::share_refused, "share begins with \"-\"", option_fault::none, false},
        {"/home/alice", "c\x1b[2J", true, entry_status::name_refused, "mount name holds a control character",
         option_fault::none, false},
        {"/home/alice", "d", true, entry_status::options_refused, nullptr, option_fault::not_allowed, false},
        // A user's line read as a mount line is run, but its "mount
        // name", a password, is never made a directory.
        {"/home/alice", "s3cret", false, {}, nullptr, option_fault::none, false},
        {"", nullptr, false, {}, nullptr, option_fault::none, true},
    };
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        SCOPED_TRACE(i);
        const entry_plan& p = plan.entries[i];
        // The plan points into the table and does not copy the entry, so the table has to outlive
        // the plan.
        EXPECT_EQ(p.entry, &table->entries[i]);
        // The mount point is split at its last slash: "/home/alice/a" gives "/home/alice" and "a".
        // "nohome" has no slash, so its home is empty and its name null, yet the plan does not
        // refuse it.
        EXPECT_EQ(p.home, expected[i].home);
        EXPECT_STREQ(p.name == nullptr ? "(none)" : p.name, expected[i].name == nullptr ? "(none)" : expected[i].name);
        EXPECT_EQ(p.refusal.has_value(), expected[i].refused);
        // The EXPECT above does not end the test, so p.refusal is tested again before it is
        // dereferenced.
        if (expected[i].refused && p.refusal) {
            EXPECT_EQ(*p.refusal, expected[i].refusal);
        }
        EXPECT_STREQ(p.share_problem == nullptr ? "(none)" : p.share_problem,
                     expected[i].share_problem == nullptr ? "(none)" : expected[i].share_problem);
        EXPECT_EQ(p.options.fault, expected[i].options);
        EXPECT_EQ(p.may_make, expected[i].may_make);
        // Only an entry that may run has a helper to start.
        EXPECT_EQ(p.helper.arguments.empty(), expected[i].refused);
    }
    // The target is "." and not the path, so the helper mounts on its own working directory. The
    // entry's vers=3.0 comes after the user name but before the ids of the account and
    // nosuid,nodev, so nothing from the file follows those.
    EXPECT_EQ(plan.entries[0].helper.arguments,
              (strings{"/test/mount.cifs", "//srv/a", ".",
                       "-o,user=alice,vers=3.0,uid=1000,gid=100,forceuid,forcegid,cruid=1000,nosuid,nodev"}));
    // The password travels in the environment, since a command line can be read by other users.
    // The whole list is compared, so a variable inherited from the host would fail here.
    EXPECT_EQ(plan.entries[0].helper.environment, (strings{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "PASSWD=s3cret"}));
}

TEST(plan_mount_table, an_unmount_applies_no_mount_rule_and_starts_no_helper)
{
    // Both rows break rules that refuse an entry when mounting: a share with a leading dash, a
    // control character in the name, and uid=0.
    auto table = table_of({{"-o", "/home/alice/b\x1b"}, {"//srv/d", "/home/alice/d", "uid=0"}});
    const mount_plan plan = plan_mount_table(*table, run_mode::umount, alices, alice, "/test/mount.cifs", false);
    ASSERT_EQ(plan.entries.size(), 2u);
    for (const entry_plan& p : plan.entries) {
        EXPECT_FALSE(p.refusal.has_value());
        EXPECT_EQ(p.share_problem, nullptr);
        EXPECT_EQ(p.options.fault, option_fault::none);
        EXPECT_FALSE(p.may_make);
        EXPECT_TRUE(p.helper.arguments.empty());
        EXPECT_TRUE(p.helper.environment.empty());
    }
}

TEST(plan_mount_table, a_name_without_an_account_gets_no_mount_point_made)
{
    auto table = table_of({{"//srv/a", "/home/ghost/a"}});
    // The account is marked as not existing, and its zero ids must not be taken for root's.
    const mount_plan plan =
        plan_mount_table(*table, run_mode::mount, user_account{false, 0, 0}, alice, "/test/mount.cifs", false);
    ASSERT_EQ(plan.entries.size(), 1u);
    EXPECT_FALSE(plan.entries[0].refusal.has_value());
    EXPECT_FALSE(plan.entries[0].may_make);
    // Without an account the options carry no uid, gid, cruid or force options at all, rather than
    // uid=0. The entry is still run, but its directory is not made.
    EXPECT_EQ(plan.entries[0].helper.arguments.back(), "-o,user=alice,nosuid,nodev");
}

// Whom an entry is for is decided from the file and the user's groups,
// handed in: entries for others start nothing and are told nothing.
TEST(plan_mount_table, an_entry_not_for_the_user_is_left_alone_when_mounting_only)
{
    // "-bad" is a share that would be refused, in an entry for a group alice is not in: being for
    // someone else has to win, without a refusal. The last row names two users, separated by a
    // colon.
    auto table = table_of({{"//srv/a", "/home/alice/a"},
                           {"//srv/b", "/home/alice/b", "x-tarvik.users=bob"},
                           {"//srv/c", "/home/alice/c", "x-tarvik.groups=finance"},
                           {"-bad", "/home/alice/d", "x-tarvik.groups=hr"},
                           {"//srv/e", "/home/alice/e", "x-tarvik.users=alice:bob,vers=3.0"}});
    run_secrets secrets{};
    secrets.user = "alice";
    secrets.file = &alice;
    const std::vector<std::string> groups{"alice", "finance"};
    // With the groups at hand, "finance" matches and "hr" does not. With a null pointer the
    // finance entry changes to not for the user, while entries that name users are decided as
    // before.
    const struct {
        const std::vector<std::string>* groups;
        std::vector<bool> not_for_user;
    } cases[] = {
        {&groups, {false, true, false, true, false}},
        // Groups not looked up: an entry for some groups is for no one.
        {nullptr, {false, true, true, true, false}},
    };
    for (const auto& c : cases) {
        const mount_plan plan =
            plan_mount_table(*table, run_mode::mount, alices, secrets, "/test/mount.cifs", false, c.groups);
        ASSERT_EQ(plan.entries.size(), 5u);
        for (std::size_t i = 0; i < plan.entries.size(); ++i) {
            SCOPED_TRACE(i);
            const entry_plan& p = plan.entries[i];
            EXPECT_EQ(p.not_for_user, c.not_for_user[i]);
            if (p.not_for_user) {
                EXPECT_TRUE(p.left_alone);
                EXPECT_FALSE(p.refusal.has_value());
                EXPECT_FALSE(p.may_make);
                EXPECT_TRUE(p.helper.arguments.empty());
            }
        }
        // The x-tarvik.users option decides whom the entry is for and is then dropped; only
        // vers=3.0 reaches the helper.
        EXPECT_EQ(plan.entries[4].helper.arguments.back(),
                  "-o,user=alice,vers=3.0,uid=1000,gid=100,forceuid,forcegid,cruid=1000,nosuid,nodev");
    }
    // True as soon as an entry restricts itself by group; a table that names only users gives
    // false, as its entries can be decided without the user's groups.
    EXPECT_TRUE(table_names_groups(*table, false));
    EXPECT_FALSE(table_names_groups(*table_of({{"//srv/b", "/home/alice/b", "x-tarvik.users=bob"}}), false));
    // An unmount takes every entry, so that a membership changed since the
    // login leaves nothing mounted.
    const mount_plan plan = plan_mount_table(*table, run_mode::umount, alices, secrets, "/test/mount.cifs", false);
    // No groups were passed to this plan, yet the entries for bob, finance and hr are all taken.
    for (const entry_plan& p : plan.entries) {
        EXPECT_FALSE(p.not_for_user);
        EXPECT_FALSE(p.left_alone);
    }
}

} // namespace
