// SPDX-License-Identifier: MIT
// What reaches a program run as root, as the code builds it and as
// pam_tarvik(8) lists it: the lists must agree, name for name.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "login/session_environment.hpp"
#include "plan/command.hpp"

namespace {

using names = std::set<std::string>;

// Keeps what stands before the first '=', so "PATH=/bin" gives "PATH". An element without '=' is
// kept whole, and a repeated name counts once.
names names_of(const std::vector<std::string>& environment)
{
    names out;
    for (const std::string& e : environment)
        out.insert(e.substr(0, e.find('=')));
    return out;
}

// Taken by reference so that the array keeps its size and std::end can find its end.
template <std::size_t n>
names listed(const char* const (&list)[n])
{
    return names(std::begin(list), std::end(list));
}

// The variables a part of the manual names in bold: ".B NAME" lines.
names bold_variables(const std::string& text)
{
    names out;
    std::size_t at = 0;
    while ((at = text.find("\n.B ", at)) != std::string::npos) {
        // Steps over the four characters of the match but not over the line break after the word,
        // which the next search needs to find a ".B" line that follows directly.
        at += 4;
        const std::string word = text.substr(at, text.find('\n', at) - at);
        // Bold words that are not variables, such as lower-case ones or those of one or two
        // characters, are left out.
        if (word.size() > 2 && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos)
            out.insert(word);
    }
    return out;
}

// The result starts with from itself and stops before to. The checks do not end the test, so a
// missing marker is reported and an empty string returned.
std::string between(const std::string& text, const std::string& from, const std::string& to)
{
    const std::size_t start = text.find(from);
    const std::size_t end = text.find(to, start);
    EXPECT_NE(start, std::string::npos) << from;
    EXPECT_NE(end, std::string::npos) << to;
    return start == std::string::npos || end == std::string::npos ? "" : text.substr(start, end - start);
}

// A null cache name and descriptors of -1 leave only PATH, while a full set of values must give
// exactly the list. A value with a line break drops its whole variable, not just the part after
// the break.
TEST(environment_lists, the_code_builds_only_what_its_lists_name)
{
    EXPECT_EQ(names_of(session_program_environment(nullptr, -1, -1)), names{"PATH"});
    EXPECT_EQ(names_of(session_program_environment("FILE:/tmp/krb5cc_1000", 5, 6)), listed(session_program_variables));
    // A value the PAM environment holds but no root program may get.
    EXPECT_EQ(names_of(session_program_environment("FILE:/tmp/a\nLD_PRELOAD=/x", 5, 6)),
              (names{"PATH", "TARVIK_LOGIN_PASSWORD_FD", "TARVIK_SESSION_OUTPUT_FD"}));

    mount_entry entry{};
    std::strcpy(entry.share, "//srv/a");
    std::strcpy(entry.mount_point, "/home/alice/a");
    const user_account alice{true, 1000, 100};
    names helper;
    // The four kinds of secret are gathered into one set, since the list covers all of them
    // together while a single command gets at most two names.
    for (const mount_secret& secret : {mount_secret{"alice", "pw", {}, {}}, mount_secret{"alice", nullptr, "typed", {}},
                                       mount_secret{"alice", nullptr, {}, "KCM:"},
                                       mount_secret{nullptr, nullptr, {}, {}}}) {
        const names got = names_of(build_mount_command("/sbin/mount.cifs", entry, secret, alice).environment);
        EXPECT_LE(got.size(), 2u);
        helper.insert(got.begin(), got.end());
    }
    // Equality works both ways: a name built but not listed fails, and so does a listed name that
    // none of the four secrets brings out.
    EXPECT_EQ(helper, listed(helper_variables));
}

TEST(environment_lists, the_manual_names_what_the_code_builds)
{
    std::ifstream in(TARVIK_SOURCE_DIR "/man/pam_tarvik.8.in");
    // The extra parentheses keep this from being read as a function declaration.
    const std::string man((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(man.empty());
    const std::string section = between(man, ".SS The environment\n", ".SS Waiting\n");
    EXPECT_EQ(bold_variables(between(section, ".SS The environment", "The program clears its environment")),
              listed(session_program_variables));
    EXPECT_EQ(bold_variables(between(section, "A helper, run by", "\n.PP\nNothing else")), listed(helper_variables));
}

} // namespace
