// SPDX-License-Identifier: MIT
// Logins from C++ hosts, whose own C++ runtime and unwinder share the
// process with the module's copy of the C++ library.
#include <gtest/gtest.h>

#include <string>

#include "private_home.hpp"

#include "login_fixture.hpp"

namespace {

// A C++ host's conversation throws (its client has gone) while the module
// tells the login what tarvik said: the host's unwinder walks the module's
// frames and calls the module's handlers for them, which must not abort the
// host. The module catches what reaches its entry, as it does its own
// failures, and the login goes on with its shares mounted.
TEST_F(login, a_cpp_hosts_conversation_that_throws_never_aborts_the_host)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n//srv/b,x m\n");
    host_options options;
    options.flags = {"--throwing-conversation"};
    write_service("cpp-host", {module_line, permit_line});
    pam_host& host = start("cpp-host", "nobody", options);
    const std::string said = host.open_session();
    EXPECT_TRUE(contains(said, "open 0\n") || contains(said, "open threw: the client has gone\n"))
        << "the host ended: " << said;
    EXPECT_EQ(mounts_on(home + "/m"), 1) << said;
    EXPECT_EQ(host.close_session(" silent"), "close 0\n");
    EXPECT_EQ(mounts_on(home + "/m"), 0);
    host.quit();
}

} // namespace
