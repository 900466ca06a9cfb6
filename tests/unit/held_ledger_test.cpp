// SPDX-License-Identifier: MIT
// The count of a user's mounts kept between runs: only a whole ledger as a
// run wrote it is read back.
#include <gtest/gtest.h>

#include <string>

#include "system/held_ledger.hpp"

namespace {

const held_ledger sample{7, 65534, "cifs,smb3", 2147483700, {2147483650, 2147483699}};

TEST(held_ledger, reads_back_as_written)
{
    for (const held_ledger& ledger : {sample, held_ledger{1, 0, "", 0, {}}}) {
        held_ledger read;
        ASSERT_TRUE(parse_held_ledger(format_held_ledger(ledger), &read)) << format_held_ledger(ledger);
        EXPECT_EQ(read.namespace_id, ledger.namespace_id);
        EXPECT_EQ(read.uid, ledger.uid);
        EXPECT_EQ(read.types, ledger.types);
        EXPECT_EQ(read.newest, ledger.newest);
        EXPECT_EQ(read.ids, ledger.ids);
    }
}

// A write cut short at any byte, or an older run's empty lock file, is no
// ledger: the next run counts anew rather than trust half a list.
TEST(held_ledger, a_write_cut_short_is_none)
{
    const std::string text = format_held_ledger(sample);
    held_ledger read;
    for (std::size_t size = 0; size < text.size(); ++size)
        EXPECT_FALSE(parse_held_ledger(text.substr(0, size), &read)) << size;
}

TEST(held_ledger, refuses_what_no_run_writes)
{
    const std::string text = format_held_ledger(sample);
    auto with = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"text after the end", text + "mount 1\n"},
        {"another version", with("mounts 1\n", "mounts 2\n")},
        {"a leading zero", with("mount 2147483650", "mount 02147483650")},
        {"a sign", with("mount 2147483650", "mount -2147483650")},
        {"a number with a tail", with("mount 2147483650", "mount 2147483650x")},
        {"a number too large", with("newest 2147483700", "newest 18446744073709551616")},
        {"a uid too large", with("user 65534", "user 4294967296")},
        {"a line out of its place", with("newest", "mount")},
        {"no number", with("newest 2147483700", "newest ")},
    };
    for (const auto& c : cases) {
        held_ledger read;
        EXPECT_FALSE(parse_held_ledger(c.text, &read)) << c.what;
    }
}

} // namespace
