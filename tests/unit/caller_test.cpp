// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <pwd.h>
#include <string>

#include "crd/user_name.hpp"
#include "run/caller.hpp"

namespace {

TEST(check_caller, user_name_and_path_shape)
{
    // The lengths come in pairs around each limit: a name of 63 bytes passes and one of 64 is too
    // long, a path of 1023 passes and one of 1024 is too long. Three dots pass, since only "." and
    // ".." have a meaning of their own in a path.
    const struct {
        std::string path;
        std::string name;
        caller_status expected;
    } cases[] = {
        {"/etc/crd", "alice", caller_status::ok},
        {"/etc/crd", "", caller_status::name_not_component},
        {"/etc/crd", ".", caller_status::name_not_component},
        {"/etc/crd", "..", caller_status::name_not_component},
        {"/etc/crd", "a/b", caller_status::name_not_component},
        {"/etc/crd", "/", caller_status::name_not_component},
        {"/etc/crd", "a,b", caller_status::name_has_comma},
        {"/etc/crd", "...", caller_status::ok},
        {"/etc/crd", std::string(63, 'u'), caller_status::ok},
        {"/etc/crd", std::string(64, 'u'), caller_status::name_too_long},
        {std::string(1023, 'p'), "alice", caller_status::ok},
        {std::string(1024, 'p'), "alice", caller_status::path_too_long},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Uid 0 keeps the rule about naming only oneself out of play, so each result comes from
        // the shape alone.
        EXPECT_EQ(check_caller(c.path.c_str(), c.name.c_str(), 0), c.expected);
    }
}

TEST(check_caller, ordinary_caller_may_name_only_itself)
{
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // Copied out at once: getpwnam returns a pointer to storage that a later lookup may overwrite.
    uid_t uid = nobody->pw_uid;
    EXPECT_EQ(check_caller("/etc/crd", "nobody", uid), caller_status::ok);
    EXPECT_EQ(check_caller("/etc/crd", "root", uid), caller_status::name_not_callers);
    EXPECT_EQ(check_caller("/etc/crd", "Nobody", uid), caller_status::name_not_callers);
    EXPECT_EQ(check_caller("/etc/crd", "nobod", uid), caller_status::name_not_callers);
    // The shape is checked for every caller, the superuser too.
    EXPECT_EQ(check_caller("/etc/crd", "../nobody", uid), caller_status::name_not_component);
    EXPECT_EQ(check_caller("/etc/crd", "nobody", 0), caller_status::ok);
    EXPECT_EQ(check_caller("/etc/crd", "anyone-at-all", 0), caller_status::ok);
}

TEST(check_caller, caller_without_user_database_entry_is_refused)
{
    uid_t unknown = 4000000000u;
    // On a machine that does know this uid the test stops here, as the next call would then be
    // judged by another rule.
    ASSERT_EQ(getpwuid(unknown), nullptr);
    EXPECT_EQ(check_caller("/etc/crd", "nobody", unknown), caller_status::caller_unknown);
}

} // namespace

namespace {

// The login's rule is the narrower one: every user name a login takes is
// one root may name to tarvik, so that no login refuses what tarvik would
// mount by hand for the same user, such as a service account's "svc$".
TEST(check_caller, every_login_user_name_may_be_named)
{
    std::string chars;
    // Counted in an int, since an unsigned char never reaches 256. NUL is left out: it would end
    // the name.
    for (int c = 1; c < 256; ++c) {
        if (is_user_name_char(static_cast<unsigned char>(c)))
            chars += static_cast<char>(c);
    }
    EXPECT_EQ(chars, "$-.0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz");
    // The longest name, 63 bytes: "_" and the first 62 of the 67 accepted characters, which run
    // from "$" to "u" and leave out "v" to "z".
    std::string every = "_";
    every.append(chars, 0, 62);
    for (const std::string& name :
         {std::string("svc$"), std::string("a.b_c-d@example.org"), std::string(63, 'a'), every}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(is_login_user_name(name));
        EXPECT_EQ(check_caller("/etc/crd", name.c_str(), 0), caller_status::ok);
    }
}

} // namespace
