// SPDX-License-Identifier: MIT
// The one escaping of file text: what a terminal could act on, or what
// could hide or reorder text, shows as \xNN; readable text passes.
#include <gtest/gtest.h>

#include <string>

#include "crd/escape.hpp"

namespace {

TEST(escape_text, shows_what_a_terminal_would_act_on_as_bytes)
{
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"printable ASCII", "//srv/a b~", "//srv/a b~"},
        {"C0 controls and DEL", std::string("a\r\t\x1b[2J\x7f\x00z", 10), "a\\x0d\\x09\\x1b[2J\\x7f\\x00z"},
        {"raw C1 bytes", "\x80\x9b" "1m\x9d" "0;t\x9f", "\\x80\\x9b1m\\x9d0;t\\x9f"},
        {"UTF-8 C1: CSI and OSC", "\xc2\x9b" "2J\xc2\x9d" "0;x", "\\xc2\\x9b2J\\xc2\\x9d0;x"},
        {"bidi embeddings and overrides", "a\xe2\x80\xaa\xe2\x80\xae" "b",
         "a\\xe2\\x80\\xaa\\xe2\\x80\\xaeb"},
        {"bidi isolates", "\xe2\x81\xa6\xe2\x81\xa9", "\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
        {"zero-width space and byte order mark", "\xe2\x80\x8b\xef\xbb\xbf", "\\xe2\\x80\\x8b\\xef\\xbb\\xbf"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"overlong three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond Unicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"cut sequence at the end", "a\xc3", "a\\xc3"},
        {"lead byte before ASCII", "\xe2" "ab", "\\xe2ab"},
        {"stray continuation byte", "\xa9", "\\xa9"},
        {"plain UTF-8 passes", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"no-break space passes", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escape_text(c.in.data(), c.in.size()), c.out);
        // Safe is exactly what escaping leaves as it is.
        EXPECT_EQ(is_terminal_safe(c.in.data(), c.in.size()), c.in == c.out);
    }
}

TEST(is_terminal_safe, of_a_c_string)
{
    EXPECT_TRUE(is_terminal_safe(""));
    EXPECT_TRUE(is_terminal_safe("Dept Share \xc3\xa9"));
    EXPECT_FALSE(is_terminal_safe("m\x1b[2J\r"));
    EXPECT_FALSE(is_terminal_safe("\xe2\x80\xae" "nwod"));
    EXPECT_FALSE(is_terminal_safe("a\xc3"));
}

TEST(escape_text, of_a_c_string_stops_at_its_end)
{
    EXPECT_EQ(escape_text("a\x1b" "b"), "a\\x1bb");
    EXPECT_EQ(escape_text(""), "");
}

// A name stays one word: a blank or a tab shown raw would end it, in a log
// line that then seems to say more.
TEST(escape_name, shows_blanks_and_tabs_as_mountinfo_writes_them)
{
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"a blank", "/home/alice/e5 -o uid=0", "/home/alice/e5\\040-o\\040uid=0"},
        {"a trailing blank", "/home/alice/.. ", "/home/alice/..\\040"},
        {"a tab", "a\tb", "a\\011b"},
        {"other controls as escape_text shows them", "a\r\x1b" "b", "a\\x0d\\x1bb"},
        {"a backslash stays", "\\\\srv\\share", "\\\\srv\\share"},
        {"a no-break space passes", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
        {"a bidi override", "x\xe2\x80\xae", "x\\xe2\\x80\\xae"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escape_name(c.in.data(), c.in.size()), c.out);
        EXPECT_EQ(escape_name(c.in.c_str()), c.out);
    }
}

// Two names never show alike: a crd-file path or a refused user name is
// the caller's to choose, and "x\\040y" (a backslash, then 040) must not
// read in the log as the file "x y" of another's.
TEST(escape_name, shows_two_names_differently)
{
    const struct {
        const char* name;
        std::string one;
        std::string other;
    } cases[] = {
        {"a backslash and 040, a blank", "/srv/crd/x\\040y", "/srv/crd/x y"},
        {"a backslash and 011, a tab", "x\\011y", "x\ty"},
        {"a backslash and x0d, a carriage return", "x\\x0dy", "x\ry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(escape_name(c.one.c_str()), escape_name(c.other.c_str()));
    }
}

// A file name in a command the administrator may paste into a root shell:
// it must stay a name, and show nothing a terminal acts on.
TEST(shell_quoted, names_the_same_file_and_shows_no_control)
{
    const struct {
        const char* name;
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "/etc/tarvik.crd", "'/etc/tarvik.crd'"},
        {"command substitution and a quote", "/tmp/$(id)'x.crd", "'/tmp/$(id)'\\''x.crd'"},
        {"a backslash in single quotes", "a\\b", "'a\\b'"},
        {"UTF-8 passes", "caf\xc3\xa9", "'caf\xc3\xa9'"},
        {"escape and new line", "a\x1b]0;t\nb", "$'a\\x1b]0;t\\x0ab'"},
        {"a quote and a backslash beside a control", "'\\\x01", "$'\\'\\\\\\x01'"},
        {"a bidi override", "x\xe2\x80\xaey", "$'x\\xe2\\x80\\xaey'"},
        {"empty", "", "''"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell_quoted(c.in), c.out);
    }
}

} // namespace
