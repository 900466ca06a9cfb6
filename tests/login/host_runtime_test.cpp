// SPDX-License-Identifier: MIT
// Logins from C++ hosts, whose own C++ runtime and unwinder share the
// process with the module's copy of the C++ library.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/private_home.hpp"

#include "fixtures/login_fixture.hpp"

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

// A host short of memory: each allocation of the module's, one at a time,
// fails in its open or its close. The module's own unwinder must carry the
// failure to its entry point, which answers PAM for it: the login goes on,
// and the host lives.
TEST_F(login, an_allocation_that_fails_in_the_module_never_aborts_the_host)
{
#if defined(TARVIK_TESTS_SANITIZED)
    GTEST_SKIP() << "the sanitizer's allocator replaces the host's malloc, whose calls the host makes fail";
#endif
    make_dir(home + "/m");
    write_crd("//srv/a m\n//srv/b,x m\n");
    auto allocations = [](pam_host& host) {
        const std::string answer = host.ask("allocations", "allocations ");
        return answer.size() > 12 ? std::stol(answer.substr(12)) : -1L;
    };
    pam_host& counted = start("sshd", "nobody");
    ASSERT_EQ(counted.ask("fail -1", "failing "), "failing -1\n");
    std::string said = counted.open_session();
    said += counted.close_session();
    ASSERT_TRUE(contains(said, "open 0\n") && contains(said, "close 0\n")) << said;
    const long count = allocations(counted);
    ASSERT_GT(count, 5) << "the host sees none of the module's allocations";
    counted.quit();
    for (long n = 0; n < count; ++n) {
        pam_host& host = start("sshd", "nobody");
        host.ask("fail " + std::to_string(n), "failing ");
        said = host.open_session();
        said += host.close_session();
        EXPECT_TRUE(contains(said, "open 0\n") && contains(said, "close 0\n")) << "allocation " << n << ": " << said;
        EXPECT_GT(allocations(host), n) << "allocation " << n << " was never asked for";
        host.quit();
    }
}

} // namespace
