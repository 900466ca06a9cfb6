// SPDX-License-Identifier: MIT
// The count of a user's mounts kept between runs: only a whole ledger as a
// run wrote it is read back.
#include <gtest/gtest.h>

#include <string>

#include "system/held_ledger.hpp"

namespace {

// The ids lie above 2147483647, so reading them into a signed 32-bit number would not give them
// back. newest is larger than both ids, so it cannot be mistaken for the last of them.
const held_ledger sample{7, 65534, "cifs,smb3", 2147483700, {2147483650, 2147483699}};

// No types and no ids: an empty field and an empty list must also survive writing and reading.
const held_ledger empty{1, 0, "", 0, {}};

bool parses(std::string_view text)
{
    std::vector<held_ledger> read;
    return parse_held_ledgers(text, &read);
}

TEST(held_ledger, reads_back_as_written)
{
    const std::vector<held_ledger> written{sample, empty};
    for (const auto& ledgers : {written, std::vector<held_ledger>{sample}}) {
        std::vector<held_ledger> read;
        ASSERT_TRUE(parse_held_ledgers(format_held_ledgers(ledgers), &read)) << format_held_ledgers(ledgers);
        // Ends the test on a mismatch, as the loop below indexes both lists by the same position.
        ASSERT_EQ(read.size(), ledgers.size());
        for (std::size_t i = 0; i < read.size(); ++i) {
            EXPECT_EQ(read[i].namespace_id, ledgers[i].namespace_id);
            EXPECT_EQ(read[i].uid, ledgers[i].uid);
            EXPECT_EQ(read[i].types, ledgers[i].types);
            EXPECT_EQ(read[i].newest, ledgers[i].newest);
            EXPECT_EQ(read[i].ids, ledgers[i].ids);
        }
    }
}

// A write cut short at any byte, or an older run's empty lock file, is no
// ledger: the next run counts anew rather than trust half a list.
TEST(held_ledger, a_write_cut_short_is_none)
{
    const std::string one = format_held_ledgers({sample});
    const std::string text = format_held_ledgers({sample, empty});
    for (std::size_t size = 0; size < text.size(); ++size) {
        // The text for two ledgers cut exactly after the first is itself a whole ledger, so that
        // one length is left out. Length 0 is the empty file.
        if (size != one.size()) {
            EXPECT_FALSE(parses(text.substr(0, size))) << size;
        }
    }
}

// Each case spoils one thing in a text that would otherwise parse.
TEST(held_ledger, refuses_what_no_run_writes)
{
    const std::string text = format_held_ledgers({sample});
    auto with = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        // Only the first match is replaced, and from must occur in the text, or replace throws.
        // The numbers too large are one past their limits: 18446744073709551616 is 2^64 and
        // 4294967296 is 2^32.
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"text after the end", text + "mount 1\n"},
        {"more namespaces than are kept",
         format_held_ledgers(std::vector<held_ledger>(held_ledgers_kept + 1, sample))},
        {"another version", with("mounts 1\n", "mounts 2\n")},
        {"a leading zero", with("mount 2147483650", "mount 02147483650")},
        {"a sign", with("mount 2147483650", "mount -2147483650")},
        {"a number with a tail", with("mount 2147483650", "mount 2147483650x")},
        {"a number too large", with("newest 2147483700", "newest 18446744073709551616")},
        {"a uid too large", with("user 65534", "user 4294967296")},
        {"a line out of its place", with("newest", "mount")},
        {"no number", with("newest 2147483700", "newest ")},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(parses(c.text)) << c.what;
    // Exactly held_ledgers_kept ledgers still parse, so the refusal above comes from the one extra
    // and not from the repeated sample.
    EXPECT_TRUE(parses(format_held_ledgers(std::vector<held_ledger>(held_ledgers_kept, sample))));
}

} // namespace
