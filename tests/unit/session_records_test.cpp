// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "login/session_records.hpp"

#include <csignal>

namespace {

// Checks the functions behind the login's session records: which names and services are accepted,
// how records and a process's stat line are read, and which records stay after an open, a close or
// a heal. A record ties a process, by pid and start time, to a mount namespace and a token. The
// stat line shows whether that process still lives, and the decisions turn those answers into the
// records to keep and whether to mount or unmount. All of it works on values in memory; the
// decisions take liveness as a list parallel to the records.
const std::string token = "0123456789abcdef0123456789abcdef";

TEST(session_records, user_names_that_may_name_a_record_file)
{
    // "$" is accepted inside or at the end of a name and a digit may come first; the list below
    // refuses "$" and "@" as first characters.
    for (const char* name : {"alice", "a", "_x", "a.b_c-d@example.org", "0day", "svc$", "scan$er"})
        EXPECT_TRUE(is_login_user_name(name)) << name;
    // 63 characters is the longest name accepted; 64, tested below, is one too many.
    EXPECT_TRUE(is_login_user_name(std::string(63, 'a')));
    for (const char* name : {"", ".", "..", "-alice", ".alice", "$x", "@x", "a/b", "a b", "a,b", "a\nb", "a\\b", "n\xc3\xb6"})
        EXPECT_FALSE(is_login_user_name(name)) << name;
    EXPECT_FALSE(is_login_user_name(std::string(64, 'a')));
    // The explicit length keeps the zero byte inside the name. Passed as a plain C string it would
    // end after "a" and be accepted.
    EXPECT_FALSE(is_login_user_name(std::string_view("a\0b", 3)));
}

TEST(session_records, services_are_listed_by_whole_name_with_comments)
{
    EXPECT_TRUE(service_is_listed(default_skipped_services, "cron"));
    EXPECT_TRUE(service_is_listed(default_skipped_services, "systemd-user"));
    EXPECT_FALSE(service_is_listed(default_skipped_services, "sshd"));
    // "systemd-user" is on the list, but a part of a listed name does not match.
    EXPECT_FALSE(service_is_listed(default_skipped_services, "systemd"));
    // A "#" starts a comment up to the end of the line, at its beginning or after names, with or
    // without a blank behind it. Blanks, tabs and newlines separate names.
    const char* list = "# batch\natd anacron # not login\n\tsu-l\n#cron\n";
    EXPECT_TRUE(service_is_listed(list, "atd"));
    EXPECT_TRUE(service_is_listed(list, "anacron"));
    EXPECT_TRUE(service_is_listed(list, "su-l"));
    EXPECT_FALSE(service_is_listed(list, "login"));
    EXPECT_FALSE(service_is_listed(list, "cron"));
    EXPECT_FALSE(service_is_listed(list, "batch"));
    EXPECT_FALSE(service_is_listed("", ""));
}

TEST(session_records, records_read_back_as_written_and_garbage_is_dropped)
{
    // The namespace number lies above the signed 32-bit range, and the second record has a start
    // time of 0, which is a valid value.
    std::vector<session_record> records{{1234, 98765, 4026531841, token}, {7, 0, 1, token}};
    std::string text = format_session_records(records);
    EXPECT_EQ(text, "1234 98765 4026531841 " + token + "\n7 0 1 " + token + "\n");
    std::vector<session_record> back = parse_session_records(text);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].pid, 1234);
    EXPECT_EQ(back[0].start_time, 98765u);
    EXPECT_EQ(back[0].mount_namespace, 4026531841u);
    EXPECT_EQ(back[0].token, token);

    // Each line breaks one rule. Among them are a token of 31 characters, a token of letters that
    // are no hexadecimal digits, and a pid too large for 64 bits.
    const std::string bad[] = {
        "1234 98765 1\n",                        // no token
        "1234 98765 1 " + token + " extra\n",    // a field too many
        "0 98765 1 " + token + "\n",             // no process 0
        "-5 98765 1 " + token + "\n",
        "12x4 98765 1 " + token + "\n",
        "1234 98765 1 " + token.substr(1) + "\n",
        "1234 98765 1 " + std::string(32, 'G') + "\n",
        "99999999999999999999999 1 1 " + token + "\n",
    };
    // A good record follows each bad line, so a count of 1 shows that the bad line went and
    // reading carried on. The good one has no newline and still counts.
    for (const std::string& line : bad)
        EXPECT_TRUE(parse_session_records(line + "5 6 7 " + token).size() == 1) << line;
}

TEST(session_records, process_stat_counts_fields_after_the_command_name)
{
    // A command name of the process's choosing may hold blanks and ")".
    std::string rest = " 7 8 1 0 -1 4194560 100 0 0 0 0 0 0 0 20 0 1 0 424242 1000 100";
    // The command name ends at the last ")", not the first: here it is "evil) 99 Z (x", and the
    // state is the S after it.
    process_stat st = parse_process_stat("4321 (evil) 99 Z (x) S" + rest);
    EXPECT_TRUE(st.parsed);
    EXPECT_EQ(st.state, 'S');
    // Start time is field 22 of the line with the pid as field 1, so a miscount by one would give
    // 0 or 1000.
    EXPECT_EQ(st.start_time, 424242u);
    EXPECT_EQ(st.parent, 7);
    EXPECT_EQ(st.group, 8);
    // Ends after field 5, before the start time, so the whole line counts as unread.
    EXPECT_FALSE(parse_process_stat("4321 (sshd) S 1 1").parsed);
    EXPECT_FALSE(parse_process_stat("").parsed);

    session_record record{4321, 424242, 1, token};
    EXPECT_TRUE(is_live_session(parse_process_stat("4321 (sshd) S" + rest), record));
    EXPECT_FALSE(is_live_session(parse_process_stat("4321 (sshd) Z" + rest), record)) << "a zombie's session has ended";
    // One off from the stat line's 424242: the pid alone does not identify a process, as the
    // kernel hands numbers out again.
    record.start_time = 424243;
    EXPECT_FALSE(is_live_session(parse_process_stat("4321 (sshd) S" + rest), record)) << "a reused pid";
    // The start times are both 0 and would match, so only the failed parse keeps this from
    // counting as live.
    EXPECT_FALSE(is_live_session(process_stat{false, '?', 0, 0, 0}, session_record{1, 0, 1, token}));
}

} // namespace

namespace {

const std::string other_token = "fedcba9876543210fedcba9876543210";
const std::string third_token = "00112233445566778899aabbccddeeff";
// Made-up namespace numbers; "gone" is left out of the namespaces in use that the heal test
// passes.
constexpr std::uint64_t here = 100, there = 200, gone = 300;

// The start time is a fixed 1, as the decision tests state liveness themselves and never compare
// it.
session_record at(long pid, std::uint64_t ns, const std::string& t = token)
{
    return session_record{pid, 1, ns, t};
}

// The user's own open and close: dead records here go, another
// namespace's stay for a heal there; every open mounts, and a close
// unmounts only when no record of this namespace is left.
TEST(decide_own_event, keeps_what_only_another_namespace_can_end)
{
    const std::vector<session_record> records{at(1, here, other_token), at(2, here), at(3, there, third_token)};
    // live[i] speaks of records[i]. In "close of the last here" pid 1 is dead and pid 2 is
    // closing, so only pid 3 of the other namespace stays and the unmount runs. With the token "-"
    // an open still mounts but adds no record.
    const struct {
        const char* what;
        std::vector<bool> live;
        bool open;
        session_record session;
        std::vector<long> kept;  // pids, in order
        bool run;
    } cases[] = {
        {"open beside live sessions", {true, true, true}, true, at(4, here, other_token), {1, 2, 3, 4}, true},
        {"open after a killed one", {false, true, false}, true, at(4, here, other_token), {2, 3, 4}, true},
        {"open without a token", {true, true, true}, true, at(4, here, "-"), {1, 2, 3}, true},
        {"close of one of two", {true, true, true}, false, at(2, here), {1, 3}, false},
        {"close of the last here", {false, true, true}, false, at(2, here), {3}, true},
        {"close with another namespace's dead", {true, true, false}, false, at(2, here), {1, 3}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        own_event_decision d = decide_own_event(records, c.live, here, c.open, c.session);
        std::vector<long> pids;
        for (const session_record& r : d.records)
            pids.push_back(r.pid);
        // Compares order as well: a new session's record comes after the ones kept.
        EXPECT_EQ(pids, c.kept);
        EXPECT_EQ(d.run_tarvik, c.run);
    }
}

// The heal of another user in this namespace: their dead records here go
// once their shares here are unmounted; a dead record of a namespace still
// in use waits for a heal there, and one of an ended namespace goes.
TEST(decide_heal, unmounts_only_where_the_last_session_died)
{
    const std::vector<session_record> records{at(1, here), at(2, here), at(3, there), at(4, gone)};
    // In "all died" pids 1 and 2 go and cause the unmount, pid 3 waits for its own namespace, and
    // pid 4 goes because its namespace has ended. Dropping pid 4 alone sets changed but not
    // unmount.
    const struct {
        const char* what;
        std::vector<bool> live;
        std::vector<long> kept;
        bool changed, unmount, needs;
    } cases[] = {
        {"all live", {true, true, true, true}, {1, 2, 3, 4}, false, false, false},
        {"one of two here died", {false, true, true, true}, {2, 3, 4}, true, false, false},
        {"both here died", {false, false, true, true}, {3, 4}, true, true, false},
        {"another namespace's died", {true, true, false, true}, {1, 2, 3, 4}, false, false, true},
        {"an ended namespace's died", {true, true, true, false}, {1, 2, 3}, true, false, true},
        {"all died", {false, false, false, false}, {3}, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // True in just the rows where a record outside this namespace is dead: only then does the
        // list of namespaces in use affect the result.
        EXPECT_EQ(heal_needs_namespaces(records, c.live, here), c.needs);
        heal_decision d = decide_heal(records, c.live, here, {here, there});
        std::vector<long> pids;
        for (const session_record& r : d.kept)
            pids.push_back(r.pid);
        EXPECT_EQ(pids, c.kept);
        EXPECT_EQ(d.changed, c.changed);
        EXPECT_EQ(d.unmount, c.unmount);
    }
}

} // namespace
