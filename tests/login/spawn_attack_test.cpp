// SPDX-License-Identifier: MIT
// Attacks on the module's start of its session program: the children that
// share the login's memory, and what the program is left with.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures/fuse_server.hpp"
#include "fixtures/private_home.hpp"

#include "fixtures/login_fixture.hpp"

namespace {

// A host's descriptor on a file system that never answers, as a thread of
// gdm's worker holds one on a file of the user's home served by the user,
// or su keeps one the user left open: a close of it waits for the server.
// While the children share the login's memory, the login waits for them
// without a bound, so they must close nothing of the host's; the program's
// exec does, and the login's bounded wait then covers it.
TEST_F(login, a_hosts_descriptor_on_a_hung_file_system_holds_the_login_only_for_the_bounded_wait)
{
    SKIP_WITHOUT_FUSE();
    fuse_server server;
    const int fd = open_hung_file(server, nobody.uid, nobody.gid);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    // The module alone: another module's child would close it too.
    write_service("threaded", {permit_line, module_line});
    host_options gdm;
    gdm.flags = {"--thread"};
    pam_host& host = start("threaded", "nobody", gdm);
    std::string said = host.open_session();
    expect_login_bounded_by_hung_file(server, fd, said);
    said = host.close_session();
    EXPECT_EQ(mounts_on(home + "/m"), 0) << said;
}

// A host that is a child subreaper, as a user can make su, is given each
// session program once the module's start has let go of it, and whatever
// outlives that: the heal of another user's dead session. A host that
// never waits would keep them all as root's zombies; the module reaps its
// programs, and the heal runs in the program itself.
TEST_F(login, a_subreaper_host_is_left_no_child_of_roots)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    ASSERT_EQ(mkdir(records_dir.c_str(), 0700), 0);
    struct stat ns;
    ASSERT_EQ(stat("/proc/self/ns/mnt", &ns), 0);
    host_options su;
    su.as_su = true;
    su.subreaper = true;
    pam_host& host = start("sshd", "nobody", su);
    for (const char* step : {"open", "close", "open", "close"}) {
        SCOPED_TRACE(step);
        // A dead session of daemon's for each heal to drop.
        write_file(records_dir + "/daemon",
                   "4194304 999999999999 " + std::to_string(ns.st_ino) + " 0123456789abcdef0123456789abcdef\n");
        make_heal_due();
        EXPECT_TRUE(succeeded(host.ask(step, std::string(step) + " ")));
        ASSERT_TRUE(heal_ended());
        EXPECT_EQ(read_file(records_dir + "/daemon"), "") << "no heal ran";
    }
    // The last program ends after its heal; the handle's end reaps it.
    EXPECT_TRUE(eventually([&] {
        int children = -1, zombies = -2;
        std::sscanf(host.ask("children", "children ").c_str(), "children %d zombies %d", &children, &zombies);
        return children == zombies;
    }, 10));
    EXPECT_EQ(host.ask("end", "end "), "end 0\n");
    EXPECT_EQ(host.ask("children", "children "), "children 0 zombies 0\n");
}

} // namespace
