// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <sys/wait.h>
#include <syslog.h>

#include "plan/run_report.hpp"

namespace {

// Checks the texts a mount run gives for each share: the message for the caller, the log line and
// its syslog priority. Entries and outcomes are built in memory by two small helpers and handed to
// the formatting functions, so no share is mounted here. Log lines open with a prefix that names
// the user, the caller and the uid. In the last test a once_told value carries state from one
// message to the next, so the order of those calls matters.
mount_entry entry_of(const char* share, const char* mount_point, long line)
{
    // Value-initialised, so what is not set below starts from zero or its default, not from stack
    // garbage.
    mount_entry e{};
    std::strcpy(e.share, share);
    std::strcpy(e.mount_point, mount_point);
    e.line_number = line;
    return e;
}

// The defaults describe a mount point that passed its check, so a case about the helper names only
// its status; a refusal passes the check's result too.
entry_outcome outcome_of(entry_status status, mount_point_status check = mount_point_status::ok, bool exists = true)
{
    entry_outcome o;
    o.status = status;
    o.check.status = check;
    o.check.exists = exists;
    return o;
}

// Shared by the log text tests, which is why their expected lines all open with "mount for alice
// by root (uid 0)".
const run_parties by_root{run_mode::mount, "alice", 0, "root"};

// The caller's name comes from the user database, where a directory's
// names may hold blanks: shown as one word, as every other name of the
// line, it cannot read as a second "by root (uid 0)".
TEST(run_report, a_callers_name_with_a_blank_reads_as_one_word)
{
    const run_parties parties{run_mode::mount, "alice", 1000, "eve (uid 0) by root"};
    // Blanks become octal escapes while parentheses stay: "\0400)" is the escape \040 followed by
    // the "0)" of the name. The only "(uid" after a real blank is the one the prefix adds itself.
    EXPECT_EQ(run_log_prefix(parties), "mount for alice by eve\\040(uid\\0400)\\040by\\040root (uid 1000)");
    // The count passed in includes the program's own name, so 2 is reported as 1 argument.
    EXPECT_EQ(usage_log_text("a\tb", 1000, 2), "usage by a\\011b (uid 1000): 1 arguments instead of 3");
}

TEST(run_report, what_the_caller_and_the_log_are_told_of_each_entry)
{
    const mount_entry e = entry_of("//srv/a", "/home/alice/m", 7);
    // One row per outcome. An empty message means the caller is told nothing, though the log still
    // gets its line. Messages end in a newline and log texts do not.
    struct told {
        const char* name;
        entry_outcome outcome;
        const char* message;
        const char* log_end;  // after "share //srv/a on "
        int priority;
    };
    entry_outcome exited = outcome_of(entry_status::helper_ran);
    // An exit code sits in the second byte of a wait status, so 32 << 8 reads back as "exited with
    // status 32".
    exited.wait_status = 32 << 8;
    exited.helper_last_line = "mount error(13): Permission denied";
    entry_outcome killed = outcome_of(entry_status::helper_ran);
    // A bare signal number in the low bits of a wait status means death by that signal, here 9.
    killed.wait_status = SIGKILL;
    // Keeps the default wait status and no last line, which has to read as success: the table
    // expects "mounted" for it.
    entry_outcome quiet = outcome_of(entry_status::helper_ran);
    entry_outcome timed_out = outcome_of(entry_status::helper_timed_out);
    // The same wait status as the killed helper, yet the expected text names the time limit and
    // not the signal: the entry's status is what decides.
    timed_out.wait_status = SIGKILL;
    timed_out.time_limit = 20;
    timed_out.helper_last_line = "trying server 10.0.0.9";
    entry_outcome too_many = outcome_of(entry_status::too_many_mounts);
    too_many.mounts_held = 10;
    // A copy of the failed helper, so exit status 32 stays. With both flags set, the advice stands
    // between the exit status and the helper's last line.
    entry_outcome no_ticket = exited;
    no_ticket.ticket = true;
    no_ticket.no_key = true;
    no_ticket.helper_last_line = "mount error(126): Required key not available";
    // The helper's last line is expected in the log text only; the caller's message ends before
    // it. A skip is also worded in two orders: "skipped PATH: reason" for the caller, "PATH:
    // skipped: reason" for the log.
    const told cases[] = {
        {"mounted", quiet, "", "/home/alice/m: mounted", LOG_INFO},
        // The detach is the manual's to explain, not every line's.
        {"unmounted", outcome_of(entry_status::unmounted), "", "/home/alice/m: unmounted", LOG_INFO},
        {"helper failed, its reason logged", exited, "/home/alice/m: mount helper exited with status 32\n",
         "/home/alice/m: mount helper exited with status 32: mount error(13): Permission denied", LOG_NOTICE},
        // Offline, kinit alone cannot help: the advice says when it can.
        {"no ticket", no_ticket,
         "/home/alice/m: mount helper exited with status 32: no Kerberos ticket of the user's was found (log in with "
         "a password, or get one with kinit when the domain is reachable)\n",
         "/home/alice/m: mount helper exited with status 32: no Kerberos ticket of the user's was found (log in with "
         "a password, or get one with kinit when the domain is reachable): mount error(126): Required key not "
         "available",
         LOG_NOTICE},
        {"helper killed", killed, "/home/alice/m: mount helper killed by signal 9\n",
         "/home/alice/m: mount helper killed by signal 9", LOG_NOTICE},
        {"helper timed out", timed_out, "/home/alice/m: mount helper timed out after 20 s\n",
         "/home/alice/m: mount helper timed out after 20 s: trying server 10.0.0.9", LOG_NOTICE},
        {"its server timed out before", outcome_of(entry_status::server_timed_out),
         "skipped /home/alice/m: a mount helper for the same server timed out\n",
         "/home/alice/m: skipped: a mount helper for the same server timed out", LOG_NOTICE},
        // A name that is not there may be another user's password read as
        // a mount name: named by its line, for root's runs too.
        {"no such directory", outcome_of(entry_status::mount_point_refused, mount_point_status::missing, false),
         "crd-file line 7: skipped: no such directory\n", "crd-file line 7: skipped: no such directory",
         LOG_NOTICE},
        {"already mounted", outcome_of(entry_status::mount_point_refused, mount_point_status::already_mounted),
         "skipped /home/alice/m: already mounted\n", "/home/alice/m: skipped: already mounted", LOG_INFO},
        // At logout a share that was never mounted is no failure.
        {"not mounted at logout", outcome_of(entry_status::mount_point_refused, mount_point_status::not_mount_point),
         "", "/home/alice/m: skipped: not a mount point", LOG_INFO},
        {"the user holds ten mounts", too_many, "skipped /home/alice/m: the user already holds 10 mounts, at most 10 are allowed\n",
         "/home/alice/m: skipped: the user already holds 10 mounts, at most 10 are allowed", LOG_NOTICE},
    };
    for (const told& c : cases) {
        // Every row fails at the same lines below, so the trace is what tells which one it was.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entry_message(e, c.outcome), c.message);
        EXPECT_EQ(entry_log_text(by_root, e, c.outcome), std::string("mount for alice by root (uid 0): share //srv/a on ") + c.log_end);
        EXPECT_EQ(entry_log_priority(c.outcome), c.priority);
    }
}

TEST(run_report, the_helpers_words_are_escaped_and_cut)
{
    // Control bytes of the helper come out in hexadecimal, ESC as \x1b and BEL as \x07, unlike the
    // octal escapes of names in the log prefix.
    EXPECT_EQ(helper_line_message("mount error: \033]0;x\a"), "mount error: \\x1b]0;x\\x07\n");
    const mount_entry e = entry_of("//srv/a", "/home/alice/m", 7);
    entry_outcome o = outcome_of(entry_status::helper_ran);
    o.wait_status = 1 << 8;
    // 301 bytes, well past the cut, with the control byte at the very end, where it has to fall
    // away.
    o.helper_last_line = std::string(300, 'x') + "\033";
    std::string log = entry_log_text(by_root, e, o);
    // The tail is 205 long: 2 for ": ", 200 kept bytes and 3 for the dots.
    EXPECT_EQ(log.substr(log.size() - 205), ": " + std::string(200, 'x') + "...");
}

// A reason that holds for every share of a kind is told once per run; the
// log keeps each entry's line. An unmount's nothing-there has none.
TEST(run_report, reasons_of_a_kind_are_told_once)
{
    // Two different shares, so that silence on the second one comes from the kind of reason and
    // not from a repeated entry.
    const mount_entry a = entry_of("//srv/a", "/home/alice/a", 4);
    const mount_entry b = entry_of("//srv/b", "/home/alice/b", 5);
    entry_outcome no_login = outcome_of(entry_status::no_password);
    no_login.no_password = no_password_reason::login_without_password;
    // Leaves the no_password reason at its default, which is told for each entry and not once per
    // run.
    entry_outcome no_file = outcome_of(entry_status::no_password);
    const entry_outcome no_ticket = outcome_of(entry_status::no_ticket);
    // Remembers which kinds were told. A fresh one for each call would make every entry speak
    // again.
    once_told told;
    EXPECT_EQ(run_entry_message(a, no_ticket, told), "the other shares that need a Kerberos ticket are skipped\n");
    EXPECT_EQ(run_entry_message(b, no_ticket, told), "");
    EXPECT_EQ(run_entry_message(a, no_login, told),
              "the shares that need a password are mounted only at a login with a password\n");
    EXPECT_EQ(run_entry_message(b, no_login, told), "");
    // Still told although another no_password reason was told before, and told again on the next
    // call: the two reasons are kept apart.
    EXPECT_EQ(run_entry_message(b, no_file, told), "skipped /home/alice/b: the crd-file has no password for the user\n");
    EXPECT_EQ(run_entry_message(b, no_file, told), "skipped /home/alice/b: the crd-file has no password for the user\n");
    // The log text takes no once_told, so the second share has its full reason here though its
    // message above was empty.
    EXPECT_EQ(entry_log_text(by_root, b, no_ticket),
              "mount for alice by root (uid 0): share //srv/b on /home/alice/b: skipped: no Kerberos ticket of the "
              "user's was found for an earlier share");
    EXPECT_TRUE(entry_is_logged(no_ticket));
    EXPECT_FALSE(entry_is_logged(outcome_of(entry_status::nothing_to_unmount, mount_point_status::missing, false)));
}

} // namespace
