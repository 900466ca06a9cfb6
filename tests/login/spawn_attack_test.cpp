// SPDX-License-Identifier: MIT
// Attacks on the module's start of its session program: the children that
// share the login's memory, and what the program is left with.
#include <gtest/gtest.h>

#include <cerrno>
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
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no /dev/fuse";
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

} // namespace
