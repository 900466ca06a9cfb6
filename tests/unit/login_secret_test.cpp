// SPDX-License-Identifier: MIT
// The login password's memory, the module's and the session program's:
// locked, out of core dumps, wiped in a forked child, and zeroed before it
// is given back, in the parent and in a child alike. Linked with --wrap=munmap, so that each mapping the code gives back
// is looked at just before it goes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "login/login_secret.hpp"
#include "run/login_password.hpp"

extern "C" int __real_munmap(void* address, std::size_t length);

namespace {

struct unmapped {
    int count = 0;
    bool all_zero = true;
    std::size_t size = 0;
};
unmapped seen;

} // namespace

extern "C" int __wrap_munmap(void* address, std::size_t length)
{
    const auto* bytes = static_cast<const unsigned char*>(address);
    ++seen.count;
    seen.size = length;
    seen.all_zero = true;
    for (std::size_t i = 0; i < length; ++i)
        if (bytes[i] != 0)
            seen.all_zero = false;
    return __real_munmap(address, length);
}

namespace {

// The VmFlags line of /proc/self/smaps for the mapping that holds address.
std::string vm_flags(const void* address)
{
    FILE* smaps = std::fopen("/proc/self/smaps", "r");
    if (smaps == nullptr)
        return "";
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    std::string flags;
    char line[512];
    while (std::fgets(line, sizeof line, smaps) != nullptr) {
        unsigned long start = 0, end = 0;
        if (std::sscanf(line, "%lx-%lx ", &start, &end) == 2 && std::strchr(line, '-') < std::strchr(line, ' ')) {
            inside = at >= start && at < end;
            continue;
        }
        if (inside && std::strncmp(line, "VmFlags:", 8) == 0) {
            flags = std::string(line + 8);
            break;
        }
    }
    std::fclose(smaps);
    return flags + " ";
}

bool has_flag(const std::string& flags, const char* flag)
{
    return flags.find(std::string(" ") + flag + " ") != std::string::npos;
}

// AddressSanitizer makes mlock a no-op that reports success: there the lock
// cannot be seen.
#ifdef TARVIK_TESTS_SANITIZED
constexpr bool locks_are_real = false;
#else
constexpr bool locks_are_real = true;
#endif

// Commas, blanks, a NUL byte: the length is what counts, never a search
// for the end.
const char token[] = "pass, word\0 tail";
const std::size_t token_length = sizeof token - 1;

TEST(login_secret, is_kept_in_locked_memory_out_of_core_dumps_and_wiped_on_fork)
{
    login_secret secret;
    ASSERT_TRUE(keep_login_secret(secret, "alice", token, token_length)) << std::strerror(errno);
    EXPECT_EQ(secret.user, "alice");
    ASSERT_EQ(login_secret_length(secret), token_length);
    EXPECT_EQ(std::memcmp(login_secret_bytes(secret), token, token_length), 0);
    const std::string flags = vm_flags(login_secret_bytes(secret));
    EXPECT_TRUE(has_flag(flags, "lo") || !locks_are_real) << "not locked: " << flags;
    EXPECT_TRUE(has_flag(flags, "dd")) << "not out of core dumps: " << flags;
    EXPECT_TRUE(has_flag(flags, "wf")) << "not wiped on fork: " << flags;
    forget_login_secret(secret);
}

TEST(login_secret, is_zeroed_when_forgotten_and_when_replaced)
{
    login_secret secret;
    ASSERT_TRUE(keep_login_secret(secret, "alice", token, token_length));
    seen = {};
    // A second attempt's password replaces the first: that one goes zeroed.
    ASSERT_TRUE(keep_login_secret(secret, "alice", "second", 6));
    EXPECT_EQ(seen.count, 1);
    EXPECT_TRUE(seen.all_zero) << "the replaced password was given back unzeroed";
    EXPECT_EQ(login_secret_length(secret), 6u);
    seen = {};
    forget_login_secret(secret);
    EXPECT_EQ(seen.count, 1);
    EXPECT_TRUE(seen.all_zero) << "the password was given back unzeroed";
    EXPECT_GE(seen.size, 6u + sizeof(std::size_t));
    EXPECT_EQ(login_secret_length(secret), 0u);
    EXPECT_TRUE(secret.user.empty());
    // Forgetting twice, or what was never kept, gives nothing back twice.
    seen = {};
    forget_login_secret(secret);
    EXPECT_EQ(seen.count, 0);
}

// shadow's login calls pam_end in a forked child too: its cleanup zeroes
// and gives back its own copy, and the parent's stays whole and locked.
TEST(login_secret, a_forked_childs_cleanup_leaves_the_parents_copy_alone)
{
    login_secret secret;
    ASSERT_TRUE(keep_login_secret(secret, "alice", token, token_length));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The kernel wiped the child's copy: it holds no password at all.
        int code = login_secret_length(secret) == 0 ? 0 : 1;
        seen = {};
        forget_login_secret(secret);
        if (seen.count != 1 || !seen.all_zero)
            code |= 2;
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "a forked child holds a copy of the password";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "a forked child's cleanup did not zero its copy";
    ASSERT_EQ(login_secret_length(secret), token_length);
    EXPECT_EQ(std::memcmp(login_secret_bytes(secret), token, token_length), 0);
    EXPECT_TRUE(has_flag(vm_flags(login_secret_bytes(secret)), "lo") || !locks_are_real);
    seen = {};
    forget_login_secret(secret);
    EXPECT_TRUE(seen.all_zero);
}

TEST(login_secret, a_token_too_long_for_tarvik_is_kept_cut_to_the_most_a_pipe_takes_at_once)
{
    const std::string long_token(login_secret_max + 100, 'x');
    login_secret secret;
    ASSERT_TRUE(keep_login_secret(secret, "alice", long_token.data(), long_token.size()));
    EXPECT_EQ(login_secret_length(secret), login_secret_max);
    forget_login_secret(secret);
}

// The session program's copy, read from the module's pipe: locked and out
// of core dumps too, and zeroed when the run is done with it, or at once
// when the pipe held nothing usable.
TEST(login_password, the_session_programs_copy_is_locked_out_of_core_dumps_and_zeroed_when_used)
{
    struct held {
        const char* name;
        std::string text;
        login_password_state state;
    };
    const held cases[] = {
        {"a password", std::string(token, token_length), login_password_state::given},
        {"one longer than a password field", std::string(password_field_size, 'x'), login_password_state::too_long},
        {"none", "", login_password_state::none},
    };
    for (const held& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], c.text.data(), c.text.size()), static_cast<ssize_t>(c.text.size()));
        close(fds[1]);
        login_password login;
        seen = {};
        read_login_password(fds[0], &login);
        EXPECT_EQ(login.state, c.state);
        if (c.state != login_password_state::given) {
            EXPECT_EQ(login_password_text(login), "");
            EXPECT_EQ(seen.count, 1);
            EXPECT_TRUE(seen.all_zero) << "an unusable password was given back unzeroed";
            continue;
        }
        ASSERT_EQ(login_password_text(login), c.text);
        const std::string flags = vm_flags(login_password_text(login).data());
        EXPECT_TRUE(has_flag(flags, "lo") || !locks_are_real) << "not locked: " << flags;
        EXPECT_TRUE(has_flag(flags, "dd")) << "not out of core dumps: " << flags;
        seen = {};
        forget_login_password(&login);
        EXPECT_EQ(seen.count, 1);
        EXPECT_TRUE(seen.all_zero) << "the password was given back unzeroed";
        EXPECT_EQ(login_password_text(login), "");
        // Not "given" with nothing held: a run handed it would mount with
        // an empty password.
        EXPECT_EQ(login.state, login_password_state::absent);
    }
}

} // namespace
