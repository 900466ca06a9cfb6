/*
 * Checks the path, arguments and environment that build_command puts together from a mount entry
 * and a user; no program is run. Whole lists are compared, so an extra argument or variable also
 * fails.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mount_runner.hpp"

namespace {

using strings = std::vector<std::string>;

// strcpy does no bounds check, so share and mount_point must fit their fields with the closing
// NUL.
mount_entry entry(const char* share, const char* mount_point)
{
    mount_entry e{};
    std::strcpy(e.share, share);
    std::strcpy(e.mount_point, mount_point);
    return e;
}

const user_credentials alice{"alice", "s3cret"};

TEST(build_command, mount_keeps_the_password_off_the_command_line)
{
    mount_entry e = entry("//srv/share alice", "/home/alice/m");
    // ordinary adds nosuid,nodev to the options and must leave the rest as it is.
    for (bool ordinary : {true, false}) {
        SCOPED_TRACE(ordinary);
        command c = build_command(e, alice, run_mode::mount, ordinary);
        EXPECT_EQ(c.path, "/test/mount.cifs");
        std::string options = ordinary ? "-o,user=alice,nosuid,nodev" : "-o,user=alice";
        // The share stays one argument, blanks and all.
        EXPECT_EQ(c.arguments, (strings{"/test/mount.cifs", "//srv/share alice", ".", options}));
        EXPECT_EQ(c.environment,
                  (strings{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "PASSWD=s3cret"}));
        for (const std::string& a : c.arguments)
            EXPECT_EQ(a.find("s3cret"), std::string::npos);
    }
}

TEST(build_command, umount_gets_the_mount_point_and_no_credentials)
{
    mount_entry e = entry("//srv/share", "/home/alice/m");
    command c = build_command(e, alice, run_mode::umount, true);
    EXPECT_EQ(c.path, "/test/umount");
    EXPECT_EQ(c.arguments, (strings{"/test/umount", "/home/alice/m"}));
    // alice is handed over here too, yet PASSWD must be missing.
    EXPECT_EQ(c.environment, (strings{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}));
}

} // namespace
