// SPDX-License-Identifier: MIT
// Attacks through the login host's standard descriptors, which the session
// program's start replaces while it shares the host's memory.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "fixtures/fuse_server.hpp"
#include "fixtures/private_home.hpp"

#include "fixtures/login_fixture.hpp"

namespace {

struct host_case {
    const char* name;
    bool as_su;
    strings flags;
};

// The user who starts su chooses its standard descriptors: one on a file of
// a FUSE server of theirs that never answers a close. The program's start
// must not close it while the login waits for the start with no bound; a
// gdm-like threaded host's own standard error may be on such a file too.
TEST_F(login, a_hosts_standard_error_on_a_hung_file_system_holds_the_login_only_for_the_bounded_wait)
{
    SKIP_WITHOUT_FUSE();
    const host_case cases[] = {
        {"su", true, {}},
        {"threaded", false, {"--thread"}},
    };
    for (const host_case& c : cases) {
        SCOPED_TRACE(c.name);
        fuse_server server;
        const int fd = open_hung_file(server, nobody.uid, nobody.gid);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        make_dir(home + "/m");
        write_crd("//srv/a m\n");
        write_service("hung-stderr", {permit_line, module_line});
        host_options options;
        options.as_su = c.as_su;
        options.flags = c.flags;
        options.standard_error = fd;
        // libpam's own audit record would wait for the file too (it asks
        // each standard descriptor whether it is a terminal).
        options.without_audit = true;
        pam_host& host = start("hung-stderr", "nobody", options);
        std::string said = host.open_session();
        expect_login_bounded_by_hung_file(server, fd, said);
        said = host.close_session();
        EXPECT_EQ(mounts_on(home + "/m"), 0) << said;
        host.quit();
        rmdir((home + "/m").c_str());
        rmdir("/home/.hung");
    }
}

// Where close_range cannot mark (before 5.11), the start closes the host's
// descriptors itself around the pipe it hands on: the program's lines still
// reach the login.
TEST_F(login, a_kernel_that_cannot_mark_a_range_still_hands_on_the_output)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n//srv/b,x missing\n");
    host_options old_kernel;
    old_kernel.without_close_range_marks = true;
    pam_host& host = start("sshd", "nobody", old_kernel);
    std::string said = host.open_session();
    EXPECT_EQ(mounts_on(home + "/m"), 1) << said;
    EXPECT_TRUE(contains(said, "info: tarvik: crd-file line 5: skipped: share holds a comma\n")) << said;
    said = host.close_session();
    EXPECT_EQ(mounts_on(home + "/m"), 0) << said;
}

} // namespace
