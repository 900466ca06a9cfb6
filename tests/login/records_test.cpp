// SPDX-License-Identifier: MIT
// The login sessions' records through real libpam (see login_fixture.hpp):
// each open and close, overlapping sessions, the heal of sessions that
// ended without a close, mount namespaces, and a close that meets its
// open's work still running.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <linux/magic.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixtures/fuse_server.hpp"
#include "fixtures/private_home.hpp"

#include "fixtures/login_fixture.hpp"

namespace {

TEST_F(login, each_session_is_recorded_and_only_the_last_close_unmounts)
{
    make_dir(home + "/m");
    make_dir(home + "/n");
    // Options of the administrator's crd-file reach the helper, which
    // refuses any it does not know.
    write_crd("//srv/a m -o vers=3.0,domain=EXAMPLE,seal\n//srv/b n -o file_mode=0600,dir_mode=0700,hard,actimeo=5\n");
    const std::string m = home + "/m", n = home + "/n";

    pam_host& first = start("sshd", "nobody");
    std::string said = first.open_session();
    EXPECT_TRUE(succeeded(said)) << said;
    EXPECT_EQ(mounts_on(m), 1) << said;
    EXPECT_EQ(mounts_on(n), 1);
    struct stat st;
    ASSERT_EQ(lstat(records_dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, 0u);
    // The record names the application's process and its start time, the
    // mount namespace and a token.
    strings records = lines_of(read_file(records_dir + "/nobody"));
    ASSERT_EQ(records.size(), 1u);
    std::string stat_text = read_file("/proc/" + std::to_string(first.pid) + "/stat");
    strings fields;
    std::size_t at = stat_text.rfind(')') + 2;
    for (std::size_t end; (end = stat_text.find(' ', at)) != std::string::npos; at = end + 1)
        fields.push_back(stat_text.substr(at, end - at));
    struct stat ns;
    ASSERT_EQ(stat("/proc/self/ns/mnt", &ns), 0);
    EXPECT_EQ(records[0].substr(0, records[0].rfind(' ')),
              std::to_string(first.pid) + " " + fields[19] + " " + std::to_string(ns.st_ino));
    EXPECT_EQ(records[0].size() - records[0].rfind(' ') - 1, 32u) << records[0];

    // A second login mounts only what is missing, and the user is told.
    ASSERT_EQ(umount2(n.c_str(), 0), 0);
    pam_host& second = start("login", "nobody");
    said = second.open_session();
    EXPECT_EQ(mounts_on(m), 1) << "the second login stacked a mount";
    EXPECT_EQ(mounts_on(n), 1);
    EXPECT_TRUE(contains(said, "info: tarvik: skipped /home/nobody/m: already mounted\n")) << said;
    EXPECT_EQ(lines_of(read_file(records_dir + "/nobody")).size(), 2u);

    said = first.close_session();
    EXPECT_TRUE(succeeded(said)) << said;
    EXPECT_EQ(mounts_on(m), 1) << "a close left a session without its shares";
    EXPECT_EQ(lines_of(read_file(records_dir + "/nobody")).size(), 1u);

    said = second.close_session();
    EXPECT_EQ(mounts_on(m), 0) << said;
    EXPECT_EQ(mounts_on(n), 0);
    EXPECT_EQ(read_file(records_dir + "/nobody"), "");
}

TEST_F(login, sessions_that_end_without_a_close_heal_at_the_next_login_or_logout)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n//srv/b gone\n");
    // A login refused after the module: Debian's sshd stack with a
    // maxlogins limit. The application never closes a refused session.
    write_file("/home/.tarvik-test/limits.conf", "nobody - maxlogins 0\n", 0644);
    strings refusing;
    for (std::string line : debian_session_lines("sshd")) {
        if (contains(line, "pam_limits.so"))
            line += " conf=/home/.tarvik-test/limits.conf";
        refusing.push_back(line);
    }
    write_service("sshd-limited", refusing);
    pam_host& refused = start("sshd-limited", "nobody");
    std::string said = refused.open_session();
    EXPECT_FALSE(succeeded(said)) << said;
    // A session whose process was killed.
    pam_host& killed = start("sshd", "nobody");
    EXPECT_TRUE(succeeded(killed.open_session()));
    killed.kill_now();
    // sshd keeps the connection of a refused session, and its record stays
    // live, until the client goes.
    refused.ask("end", "end ");
    refused.quit();
    EXPECT_EQ(mounts_on(home + "/m"), 1);

    // The user's real login and logout unmount: neither left a live record.
    said = login_once("login", "nobody");
    EXPECT_EQ(mounts_on(home + "/m"), 0) << said;

    // A killed last session heals at anyone's login, here daemon's.
    pam_host& again = start("sshd", "nobody");
    EXPECT_TRUE(succeeded(again.open_session()));
    EXPECT_EQ(mounts_on(home + "/m"), 1);
    again.kill_now();
    make_heal_due();
    pam_host& other = start("login", "daemon");
    said = other.open_session();
    ASSERT_TRUE(heal_ended());
    EXPECT_EQ(mounts_on(home + "/m"), 0) << said;
    // What tarvik says of nobody's entries is for the log, not for daemon.
    EXPECT_FALSE(contains(said, "skipped")) << said;
    EXPECT_EQ(read_file(records_dir + "/nobody"), "");
}

// A heal whose tarvik was killed (by the OOM killer, say) unmounted
// nothing: the dead record stays for the next heal.
TEST_F(login, a_heal_whose_tarvik_was_killed_keeps_the_record)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    pam_host& killed = start("sshd", "nobody");
    EXPECT_TRUE(succeeded(killed.open_session()));
    killed.kill_now();
    EXPECT_EQ(mounts_on(home + "/m"), 1);

    const std::string program = bin_dir + "/tarvik-tmpfs";
    write_file(program, "#!/bin/sh\nkill -KILL $$\n", 0755);
    make_heal_due();
    login_once("login", "daemon");
    ASSERT_TRUE(heal_ended());
    EXPECT_EQ(mounts_on(home + "/m"), 1);
    EXPECT_NE(read_file(records_dir + "/nobody"), "");

    install_root(TARVIK_TMPFS_BIN, program, 04755);
    make_heal_due();
    login_once("login", "daemon");
    ASSERT_TRUE(heal_ended());
    EXPECT_EQ(mounts_on(home + "/m"), 0);
    EXPECT_EQ(read_file(records_dir + "/nobody"), "");
}

// The command of the system's timer's service, as systemd would start
// it: its words, the first the program.
strings heal_service_command()
{
    for (const std::string& line : lines_of(read_file(HEAL_SERVICE))) {
        if (line.rfind("ExecStart=", 0) != 0)
            continue;
        strings words;
        std::size_t at = line.find('=') + 1;
        for (std::size_t end; at < line.size(); at = end + 1) {
            end = std::min(line.find(' ', at), line.size());
            words.push_back(line.substr(at, end - at));
        }
        return words;
    }
    return {};
}

// With no login at all, the timer's service heals a killed session as a
// login would, and logs the same line; while a login's heal holds the
// stamp it leaves that heal alone.
TEST_F(login, the_timers_service_heals_a_killed_session_with_no_login)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    pam_host& killed = start("sshd", "nobody");
    EXPECT_TRUE(succeeded(killed.open_session()));
    killed.kill_now();
    ASSERT_TRUE(heal_ended());
    ASSERT_EQ(mounts_on(home + "/m"), 1);

    // The installed program's path gives way to the tests' copy, which
    // names the tests' tarvik and records.
    strings command = heal_service_command();
    ASSERT_GE(command.size(), 2u) << read_file(HEAL_SERVICE);
    EXPECT_EQ(command[0], TARVIK_SESSION_PROGRAM);
    command[0] = SESSION_TEST_BIN;
    int log = private_dev_log();
    ASSERT_GE(log, 0);
    log_reader reader{log};
    {
        const int held = open(heal_stamp.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        run_result r = run_program(SESSION_TEST_BIN, command);
        close(held);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(mounts_on(home + "/m"), 1) << "the heal ran beside a login's";
    }
    run_result r = run_program(SESSION_TEST_BIN, command);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(mounts_on(home + "/m"), 0);
    EXPECT_EQ(read_file(records_dir + "/nobody"), "");
    const strings lines = reader.stop();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return contains(l, "session: dropped 1 ended sessions of nobody");
    })) << "not logged";
    close_dev_log();
    // A login's heal is not due for an interval after it.
    const timespec before = heal_started();
    login_once("login", "daemon");
    ASSERT_TRUE(heal_ended());
    const timespec after = heal_started();
    EXPECT_TRUE(before.tv_sec == after.tv_sec && before.tv_nsec == after.tv_nsec) << "a login healed again at once";
}

TEST_F(login, a_users_small_limits_never_cost_another_user_a_record)
{
    // daemon has a live session and one that was killed.
    pam_host& live = start("sshd", "daemon");
    EXPECT_TRUE(succeeded(live.open_session()));
    pam_host& killed = start("sshd", "daemon");
    EXPECT_TRUE(succeeded(killed.open_session()));
    killed.kill_now();
    ASSERT_EQ(lines_of(read_file(records_dir + "/daemon")).size(), 2u);
    // A user who lowered their file size limit runs PAM as su does, on a
    // stack whose pam_limits comes after the module (Debian's login and
    // sudo-i stacks reset the limits first): healing daemon's records
    // writes them with that limit.
    host_options su;
    su.as_su = true;
    su.small_limits = true;
    make_heal_due();
    std::string said = start("sshd", "nobody", su).open_session();
    EXPECT_TRUE(succeeded(said)) << said;
    ASSERT_TRUE(heal_ended());
    EXPECT_EQ(lines_of(read_file(records_dir + "/daemon")).size(), 1u) << "daemon's live session lost its record";
    EXPECT_EQ(lines_of(read_file(records_dir + "/nobody")).size(), 1u);
}

// The heal runs where the login runs: a dead session of another mount
// namespace is kept for a heal there, where alone its shares can be
// unmounted; one of a namespace that no process is in any more is dropped.
TEST_F(login, a_heal_runs_at_most_once_a_minute_and_keeps_other_namespaces_dead_sessions)
{
    make_dir(home + "/m");
    write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/a m\n[USERS]\nnobody pw\ndaemon pw\n");
    pam_host& killed = start("sshd", "nobody");
    EXPECT_TRUE(succeeded(killed.open_session()));
    killed.kill_now();
    ASSERT_EQ(mounts_on(home + "/m"), 1);
    ASSERT_TRUE(heal_ended());
    write_file(records_dir + "/carol", "4194304 1 1 0123456789abcdef0123456789abcdef\n");
    host_options elsewhere;
    elsewhere.new_namespace = true;
    // The user's own login elsewhere, and another user's there with the
    // heal due, leave the dead session of this namespace on record.
    std::string said = login_once("sshd", "nobody", elsewhere);
    make_heal_due();
    said += login_once("sshd", "daemon", elsewhere);
    ASSERT_TRUE(heal_ended());
    EXPECT_EQ(lines_of(read_file(records_dir + "/nobody")).size(), 1u) << said;
    EXPECT_EQ(mounts_on(home + "/m"), 1);
    EXPECT_EQ(read_file(records_dir + "/carol"), "") << "a dead session of an ended namespace stayed";
    // Here, within the minute: no heal starts.
    const timespec before = heal_started();
    said = login_once("login", "daemon");
    ASSERT_TRUE(heal_ended());
    const timespec after = heal_started();
    EXPECT_TRUE(before.tv_sec == after.tv_sec && before.tv_nsec == after.tv_nsec) << "a heal started again";
    EXPECT_EQ(mounts_on(home + "/m"), 1) << said;
    // A minute later it heals.
    make_heal_due();
    said = login_once("login", "daemon");
    ASSERT_TRUE(heal_ended());
    EXPECT_EQ(mounts_on(home + "/m"), 0) << said;
    EXPECT_EQ(read_file(records_dir + "/nobody"), "");
}

// Another user's dead session whose unmount hangs: on a home that their
// FUSE server never answers in, or in a run of tarvik that never ends. The
// next user's login goes ahead at once; the heal gives up on that run
// after the helper time limit (2 s here) and keeps its record.
TEST_F(login, another_users_hung_heal_never_delays_a_login)
{
    SKIP_WITHOUT_FUSE();
    make_dir(home + "/m");
    write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/a m\n[USERS]\nnobody pw\ndaemon pw\n");
    ASSERT_EQ(mkdir("/home/daemon", 0755), 0);
    ASSERT_EQ(chown("/home/daemon", daemon_uid, daemon_gid), 0);
    install_root(TARVIK_TMPFS_BIN, bin_dir + "/tarvik-real", 04755);
    const std::string hung_pid = "/home/.tarvik-test/hung.pid";
    write_file(bin_dir + "/tarvik-tmpfs",
               "#!/bin/sh\n[ \"$2\" = daemon ] && [ -e /home/.tarvik-test/hang ] && echo $$ > " + hung_pid +
                   " && exec sleep 30\nexec " + bin_dir + "/tarvik-real \"$@\"\n",
               0755);
    ASSERT_EQ(mkdir(records_dir.c_str(), 0700), 0);
    struct stat ns;
    ASSERT_EQ(stat("/proc/self/ns/mnt", &ns), 0);
    const std::string dead = "4194304 999999999999 " + std::to_string(ns.st_ino) + " 0123456789abcdef0123456789abcdef\n";
    for (bool fuse_home : {true, false}) {
        SCOPED_TRACE(fuse_home ? "home on a FUSE server that never answers" : "a run of tarvik that never ends");
        write_file(records_dir + "/daemon", dead);
        fuse_server server;
        if (fuse_home)
            ASSERT_TRUE(server.start("/home/daemon", "fuse.sshfs", daemon_uid, daemon_gid, 8)) << std::strerror(errno);
        else
            write_file("/home/.tarvik-test/hang", "");
        make_heal_due();
        pam_host& host = start("sshd", "nobody");
        std::string said = host.open_session();
        EXPECT_FALSE(contains(said, "still runs")) << said;
        EXPECT_EQ(mounts_on(home + "/m"), 1) << said;
        EXPECT_TRUE(heal_ended(5)) << "the heal outran its bound";
        if (fuse_home) {
            // Refused at once, the home left unlooked into: done with.
            EXPECT_EQ(read_file(records_dir + "/daemon"), "");
        } else {
            // Ended at the bound with all it started: kept for the next heal.
            EXPECT_EQ(read_file(records_dir + "/daemon"), dead);
            const std::string pid = read_file(hung_pid);
            ASSERT_NE(pid, "");
            EXPECT_NE(kill(std::stoi(pid), 0), 0) << "the hung run outlived the heal";
            unlink("/home/.tarvik-test/hang");
        }
        host.close_session();
        EXPECT_EQ(mounts_on(home + "/m"), 0);
        server.end();
    }
}

TEST_F(login, sessions_are_counted_in_their_own_mount_namespace)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    pam_host& here = start("sshd", "nobody");
    EXPECT_TRUE(succeeded(here.open_session()));
    host_options elsewhere;
    elsewhere.new_namespace = true;
    pam_host& there = start("sshd", "nobody", elsewhere);
    EXPECT_TRUE(succeeded(there.open_session()));
    // The session in the other namespace keeps its own mounts, not ours.
    std::string said = here.close_session();
    EXPECT_EQ(mounts_on(home + "/m"), 0) << said;
    said = there.close_session();
    EXPECT_TRUE(succeeded(said)) << said;
    EXPECT_EQ(read_file(records_dir + "/nobody"), "");
}

TEST_F(login, logout_unmounts_where_the_login_mounted_after_pam_namespace_moved_the_host)
{
    // Its configuration is bound over, in the private namespace only.
    for (const char* needed : {PAM_NAMESPACE_MODULE, "/etc/security/namespace.conf"})
        if (access(needed, F_OK) != 0)
            GTEST_SKIP() << needed << " is missing (libpam-modules ships it)";
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    // pam_namespace after the module: at open it moves the application into
    // a new mount namespace, with a tmpfs instance on a directory of ours.
    ASSERT_EQ(mkdir("/home/.poly", 01777), 0);
    ASSERT_EQ(mkdir("/home/.poly-inst", 0), 0);
    write_file("/home/.namespace.conf", "/home/.poly /home/.poly-inst/ tmpfs root\n", 0644);
    ASSERT_EQ(mount("/home/.namespace.conf", "/etc/security/namespace.conf", nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    mounted_outside_home.push_back("/etc/security/namespace.conf");
    strings lines = debian_session_lines("sshd");
    lines.push_back("session required pam_namespace.so");
    write_service("sshd", lines);

    pam_host& host = start("sshd", "nobody");
    std::string said = host.open_session();
    ASSERT_TRUE(succeeded(said)) << said;
    EXPECT_EQ(mounts_on(home + "/m"), 1) << said;
    struct stat ours, theirs;
    ASSERT_EQ(stat("/proc/self/ns/mnt", &ours), 0);
    ASSERT_EQ(stat(("/proc/" + std::to_string(host.pid) + "/ns/mnt").c_str(), &theirs), 0);
    ASSERT_NE(ours.st_ino, theirs.st_ino) << "pam_namespace left the application in its namespace";
    said = host.close_session();
    EXPECT_TRUE(succeeded(said)) << said;
    EXPECT_EQ(mounts_on(home + "/m"), 0) << "the logout left the shares mounted where the login mounted them";
    EXPECT_EQ(read_file(records_dir + "/nobody"), "");
}

// A user's opens and closes go one at a time, tarvik's work included: a
// close while the open's mount still runs must unmount once it is done,
// not before, or the share stays mounted after the logout.
TEST_F(login, a_close_waits_for_the_opens_work_still_running)
{
    make_dir(home + "/late");
    write_crd("//srv/late late\n");
    pam_host& host = start("sshd", "nobody");
    EXPECT_TRUE(succeeded(host.open_session()));
    const std::string pid_text = read_file("/home/.tarvik-test/late.pid");
    ASSERT_FALSE(pid_text.empty()) << "the late helper did not start";
    const pid_t helper = std::stoi(pid_text);
    EXPECT_EQ(mounts_on(home + "/late"), 0) << "the login waited for the helper";
    std::string said = host.close_session();
    EXPECT_TRUE(eventually([&] { return kill(helper, 0) != 0; }, 10)) << "the helper never finished";
    EXPECT_TRUE(eventually([&] { return mounts_on(home + "/late") == 0; }, 10)) << said;
    EXPECT_EQ(read_file(records_dir + "/nobody"), "");
}

// It waits no longer than a login does (2 s here): an open's work that
// runs past that holds up the close, which then says so and does nothing.
// The share is never unmounted before its mount is done, and once the
// host has ended, the next login heals the dead session's record.
TEST_F(login, a_close_gives_up_on_an_open_still_running_past_the_logins_wait)
{
    int log = private_dev_log();
    ASSERT_GE(log, 0);
    make_dir(home + "/slow");
    write_crd("//srv/slow slow\n");
    pam_host& host = start("sshd", "nobody");
    EXPECT_TRUE(succeeded(host.open_session()));
    const std::string pid_text = read_file("/home/.tarvik-test/slow.pid");
    ASSERT_FALSE(pid_text.empty()) << "the slow helper did not start";
    const pid_t helper = std::stoi(pid_text);
    host.close_session();
    EXPECT_TRUE(eventually([&] { return kill(helper, 0) != 0; }, 10)) << "the helper never finished";
    ASSERT_EQ(unlink("/home/.tarvik-test/slow.pid"), 0);
    EXPECT_TRUE(eventually([&] { return mounts_on(home + "/slow") == 1; }, 10)) << "the close unmounted too early";
    bool gave_up = false;
    for (const std::string& d : read_datagrams(log))
        gave_up = gave_up || contains(d, "session: cannot lock /run/tarvik/nobody: still held after 2 s: nothing done");
    EXPECT_TRUE(gave_up) << "the close's giving up is not in the log";
    EXPECT_NE(read_file(records_dir + "/nobody"), "");
    // Nothing more is read from the log, and the heal must not wait on it.
    close_dev_log();
    host.quit();
    make_heal_due();
    login_once("login", "daemon");
    ASSERT_TRUE(heal_ended());
    EXPECT_EQ(mounts_on(home + "/slow"), 0);
    EXPECT_EQ(read_file(records_dir + "/nobody"), "");
}

} // namespace
