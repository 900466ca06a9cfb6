// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "login/shown_lines.hpp"

namespace {

// A helper's line that every failing share repeats is shown once: the
// distinct reasons after it still reach the login's few lines.
TEST(take_shown_line, shows_each_text_once_and_counts_the_rest)
{
    shown_lines out;
    for (const char* line : {"mount error(13): Permission denied", "/home/alice/a: mount helper exited with status 32",
                             "mount error(13): Permission denied", "/home/alice/b: mount helper exited with status 32",
                             "mount error(13): Permission denied", "/home/alice/c: mount helper exited with status 32",
                             "the shares that need a Kerberos ticket are skipped", "last", "one too many"})
        take_shown_line(out, line, 5);
    EXPECT_EQ(out.lines, (std::vector<std::string>{"mount error(13): Permission denied",
                                                   "/home/alice/a: mount helper exited with status 32",
                                                   "/home/alice/b: mount helper exited with status 32",
                                                   "/home/alice/c: mount helper exited with status 32",
                                                   "the shares that need a Kerberos ticket are skipped"}));
    EXPECT_EQ(out.more, 4u);
}

} // namespace
