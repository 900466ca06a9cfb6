// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crd/entry_rules.hpp"
#include "plan/command.hpp"

namespace {

using strings = std::vector<std::string>;

// Builds an entry from literals. strcpy checks no size, so each text must fit its array in
// mount_entry with the ending NUL. Value-initialising first leaves the members not set here
// without leftover stack bytes.
mount_entry entry(const char* share, const char* mount_point)
{
    mount_entry e{};
    std::strcpy(e.share, share);
    std::strcpy(e.mount_point, mount_point);
    return e;
}

// The first test searches for this password by its text, so a change here must be made there too,
// or that search would pass without testing anything.
const user_credentials alice{"alice", "s3cret"};

TEST(build_mount_command, keeps_the_password_off_the_command_line)
{
    mount_entry e = entry("//srv/share alice", "/home/alice/m");
    // The account's 1000 becomes both uid= and cruid=, its 100 becomes gid=. The mount point
    // appears in no argument: the helper is given "." instead.
    command c = build_mount_command("/test/mount.cifs", e, alice, user_account{true, 1000, 100});
    EXPECT_EQ(c.path, "/test/mount.cifs");
    // The share stays one argument, blanks and all.
    EXPECT_EQ(c.arguments, (strings{"/test/mount.cifs", "//srv/share alice", ".",
                                    "-o,user=alice,uid=1000,gid=100,forceuid,forcegid,cruid=1000,nosuid,nodev"}));
    // Comparing the whole list also fails on any extra variable, such as one inherited from the
    // caller.
    EXPECT_EQ(c.environment, (strings{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "PASSWD=s3cret"}));
    for (const std::string& a : c.arguments)
        EXPECT_EQ(a.find("s3cret"), std::string::npos);
}

TEST(mount_options, only_a_mount_for_root_keeps_suid_and_devices)
{
    const user_credentials root{"root", "pw"};
    const user_credentials ghost{"ghost", "pw"};
    // nosuid and nodev go away only when the account exists and its uid is 0. The ghost row has
    // uid 0 as well, but its false flag keeps both options.
    const struct {
        const user_credentials* user;
        user_account account;
        const char* options;
    } cases[] = {
        {&alice, {true, 1000, 100}, "-o,user=alice,uid=1000,gid=100,forceuid,forcegid,cruid=1000,nosuid,nodev"},
        {&root, {true, 0, 0}, "-o,user=root,uid=0,gid=0,forceuid,forcegid,cruid=0"},
        // A second account with uid 0 is root too.
        {&alice, {true, 0, 5}, "-o,user=alice,uid=0,gid=5,forceuid,forcegid,cruid=0"},
        // A group of 0 makes nobody root.
        {&alice, {true, 1000, 0}, "-o,user=alice,uid=1000,gid=0,forceuid,forcegid,cruid=1000,nosuid,nodev"},
        // No account: no owner nor tickets to give, and not root.
        {&ghost, {false, 0, 0}, "-o,user=ghost,nosuid,nodev"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(helper_option_argument(*c.user, c.account), c.options);
    }
}

TEST(share_problem, shares_that_would_add_options_are_refused)
{
    // A blank inside a share is accepted, while a tab, other control characters, a comma or a
    // leading dash are refused. A backslash before the comma, as in s\a,b=c, does not change that.
    const struct {
        const char* share;
        bool refused;
    } cases[] = {
        {"//srv/share", false},
        {"\\\\srv\\share", false},
        {"//srv/Dept Share", false},
        {"-ouid=0", true},
        {"//127.0.0.1/s,uid=0,sec=krb5", true},
        {"//srv/s\\a,b=c", true},
        {"//srv/s\ta", true},
        {"//srv/s\x1b[2J", true},
        {"//srv/s\x7f", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.share);
        // A null result means the share is accepted. Which problem was reported is not compared.
        EXPECT_EQ(share_problem(c.share) != nullptr, c.refused);
    }
}

} // namespace
