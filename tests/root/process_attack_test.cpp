// SPDX-License-Identifier: MIT
// What a caller can do to the process around the checks: its standard
// error, its terminal, its time zone, its scheduling policy, and a file
// that floods the log. Needs root, like every private_home test.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "fixtures/private_home.hpp"

namespace {

// tarvik-broken's helper path, made a helper that waits to be let go and
// then ends as a mount that worked.
struct waiting_helper {
    std::string started = "/home/.tarvik-test/started";
    std::string go = "/home/.tarvik-test/go";
    std::string done = "/home/.tarvik-test/done";

    void install() const
    {
        write_file("/home/.tarvik-test/missing",
                   "#!/bin/sh\n: > " + started + "\nwhile [ ! -e " + go + " ]; do sleep 0.01; done\n: > " + done +
                       "\n",
                   0755);
    }
    // It must be gone before the private /home is: else it waits for a
    // file it can no longer see, and holds the test's output open.
    bool release() const
    {
        write_file(go, "");
        return eventually([this] { return access(done.c_str(), F_OK) == 0; }, 3);
    }
};

class caller_tricks : public private_home {
protected:
    // The log at a private /dev/log, a crd-file with nobody's mount m, and
    // tarvik-broken's helper one that waits to be let go: the log socket,
    // or -1.
    int prepare_waiting_mount()
    {
        int log = private_dev_log();
        make_dir(home + "/m");
        write_crd("//srv/a m\n");
        helper.install();
        return log;
    }

    waiting_helper helper;
};

// A pseudo-terminal: its master end in *master, the other end returned;
// -1 when they cannot be had.
int open_pseudo_terminal(int* master)
{
    *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*master < 0 || grantpt(*master) != 0 || unlockpt(*master) != 0)
        return -1;
    return open(ptsname(*master), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

// How the caller leaves standard error: a pipe nobody reads, or a file
// beyond the file size limit (either signal kills by default), or a full
// pipe that is never read, or a terminal stopped with ^S, where a write
// waits.
enum class broken_stderr { pipe_without_reader, file_over_size_limit, full_pipe, stopped_terminal };

// Starts program as nobody with such a standard error; the exit status, or
// 128 + signal, or -2 when it was still running after 20 s (it is then
// killed).
int run_with_broken_stderr(const run_options& as, broken_stderr how, const strings& argv, int terminal = -1)
{
    // Full, and its read end held here, unread, until the run ends.
    int full[2] = {-1, -1};
    if (how == broken_stderr::full_pipe) {
        if (pipe2(full, O_CLOEXEC) != 0 || fcntl(full[1], F_SETPIPE_SZ, 4096) < 0 ||
            fcntl(full[1], F_SETFL, O_NONBLOCK) != 0)
            return -1;
        while (write(full[1], "x", 1) == 1) {
        }
        if (fcntl(full[1], F_SETFL, 0) != 0)
            return -1;
    }
    // The caller's terminal, its output stopped as ^S does.
    if (how == broken_stderr::stopped_terminal && tcflow(terminal, TCOOFF) != 0)
        return -1;
    pid_t pid = start_program(recording, argv, {}, [&] {
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0)
            return false;
        if (how == broken_stderr::pipe_without_reader) {
            int p[2];
            if (pipe(p) != 0 || dup2(p[1], 2) < 0)
                return false;
            close(p[0]);
        } else if (how == broken_stderr::full_pipe || how == broken_stderr::stopped_terminal) {
            if (dup2(how == broken_stderr::full_pipe ? full[1] : terminal, 2) < 0)
                return false;
        } else {
            int f = open("/home/.tarvik-test/err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            rlimit none{0, RLIM_INFINITY};
            if (f < 0 || dup2(f, 2) < 0 || getrlimit(RLIMIT_FSIZE, &none) != 0)
                return false;
            none.rlim_cur = 0;
            if (setrlimit(RLIMIT_FSIZE, &none) != 0)
                return false;
        }
        close_range(3, ~0U, 0);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        return become(as.uid, as.gid);
    });
    if (pid < 0)
        return -1;
    int status = 0;
    const bool stuck = !ended_within(pid, 20, &status);
    if (stuck) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    for (int fd : full)
        if (fd >= 0)
            close(fd);
    if (stuck)
        return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A refused run, or an entry that fails, is told on standard error first
// and logged after: a caller who makes that write kill the process probes
// other users' names and mount points without a line in the log.
TEST_F(caller_tricks, a_broken_standard_error_never_keeps_a_run_out_of_the_log)
{
    int fd = private_dev_log();
    ASSERT_GE(fd, 0);
    write_crd("//srv/a gone\n");
    const struct {
        const char* name;
        strings argv;
        std::string logged;  // the start of the line that must be there
    } runs[] = {
        {"another user's name", {"tarvik", crd, "root", "mount"}, "refused mount for root by nobody"},
        {"a missing mount point", {"tarvik", crd, "nobody", "mount"}, "mount for nobody by nobody"},
    };
    for (broken_stderr how : {broken_stderr::pipe_without_reader, broken_stderr::file_over_size_limit}) {
        for (const auto& run : runs) {
            SCOPED_TRACE(std::string(run.name) +
                         (how == broken_stderr::pipe_without_reader ? ", pipe without reader" : ", file size 0"));
            read_datagrams(fd);
            int status = run_with_broken_stderr(nobody, how, run.argv);
            EXPECT_LT(status, 128) << "killed by signal " << status - 128;
            EXPECT_GT(count_containing(read_datagrams(fd), run.logged), 0u) << "no log line for the run";
        }
    }
}

// A caller who never reads standard error (a full pipe, or a terminal
// stopped with ^S) cannot park root's run, which holds the user's mounts
// lock that their own login needs: the messages that do not fit are
// dropped; the log has them.
TEST_F(caller_tricks, a_standard_error_never_read_never_parks_the_run)
{
    // Before the private /dev, which has no terminals.
    int master = -1;
    int terminal = open_pseudo_terminal(&master);
    ASSERT_GE(terminal, 0) << std::strerror(errno);
    int fd = private_dev_log();
    ASSERT_GE(fd, 0);
    write_file(home + "/m", "");
    write_crd("//srv/a m\n");
    for (broken_stderr how : {broken_stderr::full_pipe, broken_stderr::stopped_terminal}) {
        SCOPED_TRACE(how == broken_stderr::full_pipe ? "full pipe" : "stopped terminal");
        read_datagrams(fd);
        int status = run_with_broken_stderr(nobody, how, {"tarvik", crd, "nobody", "mount"}, terminal);
        EXPECT_EQ(status, 1) << "-2: still running after 20 s";
        EXPECT_GT(count_containing(read_datagrams(fd), "share //srv/a on /home/nobody/m: skipped: not a directory"), 0u)
            << "no log line for the entry";
        int lock = open(("/run/tarvik/.mounts-" + std::to_string(nobody.uid)).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lock, 0) << std::strerror(errno);
        EXPECT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0) << "the user's mounts are still locked";
        close(lock);
    }
    close(terminal);
    close(master);
}

// A crd-file of the caller's own with thousands of entry lines beyond the
// ten that the table holds: each one left out must not become a line of the
// system log, or one run floods it, and a daemon that limits its rate drops
// the lines about what was done.
TEST_F(caller_tricks, entries_left_out_never_flood_the_system_log)
{
    int fd = private_dev_log();
    ASSERT_GE(fd, 0);
    make_dir(home + "/m");
    std::string file = "[MOUNT-CMD]\nx\n[MOUNTS]\n";
    for (int i = 0; i < 2000; ++i)
        file += "//srv/s" + std::to_string(i) + " m\n";
    file += "[USERS]\nnobody pw\n";
    const std::string own = home + "/own.crd";
    write_file(own, file, 0600);
    ASSERT_EQ(chown(own.c_str(), nobody.uid, nobody.gid), 0);
    // The log socket holds few datagrams: read them while the run goes on.
    log_reader reader{fd};
    int status = as_nobody(recording, {own, "nobody", "mount"}).status;
    const strings lines = reader.stop();
    EXPECT_EQ(status, 1);
    // The first ten entries left out, a count of the rest, and the ten
    // entries run, each announced before it runs.
    ASSERT_EQ(lines.size(), 31u);
    EXPECT_NE(lines[9].find(": crd-file line 23: entry left out: the mount table holds 10 entries"),
              std::string::npos)
        << lines[9];
    EXPECT_NE(lines[10].find(": 1980 more entries left out"), std::string::npos) << lines[10];
    EXPECT_NE(lines[29].find(": mounting //srv/s9 on /home/nobody/m"), std::string::npos) << lines[29];
    EXPECT_NE(lines[30].find(": share //srv/s9 on /home/nobody/m: mounted"), std::string::npos) << lines[30];
}

// tarvik writes its log lines with the caller's environment: glibc's
// syslog stamps each line with the local time by TZ, and a log daemon that
// keeps the stamp a program sends (syslog-ng does by default) files a
// refused run, or a mount, hours away from when it happened.
TEST_F(caller_tricks, callers_time_zone_never_changes_the_time_of_a_log_line)
{
    int fd = private_dev_log();
    ASSERT_GE(fd, 0);
    // The stamp: "<PRI>Mmm dd hh:mm:ss tarvik[PID]: ..."
    auto hour_logged = [&](const strings& environment) -> std::string {
        read_datagrams(fd);
        run_options options;
        options.environment = environment;
        as_nobody(recording, {crd, "root", "mount"}, options);
        strings got = read_datagrams(fd);
        if (got.empty())
            return "no line";
        std::size_t close = got[0].find('>');
        return close == std::string::npos ? got[0] : got[0].substr(close + 8, 2);
    };
    write_crd("//srv/a m\n");
    // Asked before and after, in case the hour turns in between.
    std::string before = hour_logged({});
    std::string west = hour_logged({"TZ=XYZ+11"});
    std::string east = hour_logged({"TZ=XYZ-11"});
    std::string after = hour_logged({});
    ASSERT_NE(before, "no line");
    EXPECT_TRUE(west == before || west == after) << west << " instead of " << before;
    EXPECT_TRUE(east == before || east == after) << east << " instead of " << before;
}

// Starts tarvik-broken for nobody's mount, as nobody, after setup has run
// in the child; -1 when it cannot.
template <typename setup_fn>
pid_t start_as_nobody(const run_options& nobody, setup_fn setup)
{
    return start_program(broken, {"tarvik", crd, "nobody", "mount"}, {},
                         [&] { return become(nobody.uid, nobody.gid) && setup(); });
}

// The nice value is reset for the root helper, but a scheduling policy of
// the caller's is not: under SCHED_IDLE root's run gets the processor only
// when the caller's own processes leave it, which stretches every window
// between a check and the act for a process of the caller's that races it.
TEST_F(caller_tricks, callers_idle_scheduling_never_reaches_the_root_helper)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    // tarvik-broken's helper path, here a script that records its policy.
    const std::string seen = "/home/.tarvik-test/policy";
    write_file("/home/.tarvik-test/missing",
               "#!/bin/sh\nexec grep -E '^policy' /proc/self/sched > " + seen + "\n", 0755);
    // Any process may take the idle policy: nobody takes it themselves.
    pid_t pid = start_as_nobody(nobody, [] {
        sched_param none{};
        int null_fd = open("/dev/null", O_RDWR);
        return sched_setscheduler(0, SCHED_IDLE, &none) == 0 && null_fd >= 0 && dup2(null_fd, 1) >= 0 &&
               dup2(null_fd, 2) >= 0;
    });
    ASSERT_GE(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    std::string policy = read_file(seen);
    ASSERT_NE(policy, "") << "the helper did not run";
    // "policy   :   N"; SCHED_OTHER is 0, SCHED_IDLE 5.
    std::size_t colon = policy.find(':');
    ASSERT_NE(colon, std::string::npos) << policy;
    EXPECT_EQ(std::stoi(policy.substr(colon + 1)), SCHED_OTHER) << policy;
}

bool mount_logged(int log)
{
    return count_containing(read_datagrams(log), "share //srv/a on /home/nobody/m: mounted") > 0;
}

// ^C at the caller's terminal reaches tarvik without any permission check:
// while the helper mounts, it must not end the run before the mount is
// logged.
TEST_F(caller_tricks, interrupt_from_the_terminal_never_keeps_a_mount_out_of_the_log)
{
    // The terminal first: the private /dev has no pseudo-terminals.
    int master = -1;
    int slave = open_pseudo_terminal(&master);
    ASSERT_GE(slave, 0);
    int log = prepare_waiting_mount();
    ASSERT_GE(log, 0);
    // A login shell's job: its own session, the terminal its own.
    pid_t pid = start_as_nobody(nobody, [slave] {
        return setsid() >= 0 && ioctl(slave, TIOCSCTTY, 0) == 0 && dup2(slave, 0) >= 0 && dup2(slave, 1) >= 0 &&
               dup2(slave, 2) >= 0;
    });
    ASSERT_GE(pid, 0);
    child_guard guard{pid};
    close(slave);
    ASSERT_TRUE(eventually([&] { return access(helper.started.c_str(), F_OK) == 0; })) << "the helper never started";
    ASSERT_EQ(write(master, "\x03", 1), 1);
    // The terminal passes the interrupt on in its own time: wait for it to
    // have ended tarvik, or, where tarvik keeps running, not forever.
    int status = 0;
    const bool ended = ended_within(pid, 2, &status);
    bool helper_ended = helper.release();
    ASSERT_TRUE(ended || waitpid(pid, &status, 0) == pid);
    guard.pid = -1;
    close(master);
    EXPECT_TRUE(helper_ended) << "the helper did not end";
    // The interrupt may end the run, but only once the entry is logged.
    EXPECT_TRUE(mount_logged(log)) << "the mount made no line in the log";
}

// The caller arms ITIMER_REAL and starts tarvik; the timer fires while the
// root helper runs. It survives execve, and its SIGALRM comes from the
// kernel, so no change of identity stops it: tarvik must not end by it
// before the mount is logged.
TEST_F(caller_tricks, callers_interval_timer_never_keeps_a_mount_out_of_the_log)
{
    int log = prepare_waiting_mount();
    ASSERT_GE(log, 0);
    // Long enough for tarvik to reach its helper; the helper itself waits
    // for the test, so the timer fires inside the entry.
    pid_t pid = start_as_nobody(nobody, [] {
        itimerval timer{};
        timer.it_value.tv_sec = 1;
        return setitimer(ITIMER_REAL, &timer, nullptr) == 0;
    });
    ASSERT_GE(pid, 0);
    child_guard guard{pid};
    // Let the helper go once tarvik has ended, or, where tarvik keeps
    // running as it should, after the timer is long past.
    int status = 0;
    const bool ended = ended_within(pid, 3, &status);
    EXPECT_EQ(access(helper.started.c_str(), F_OK), 0) << "the helper never started";
    bool helper_ended = helper.release();
    ASSERT_TRUE(ended || waitpid(pid, &status, 0) == pid);
    guard.pid = -1;
    EXPECT_TRUE(helper_ended) << "the helper did not end";
    EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << "tarvik ended by the caller's SIGALRM";
    EXPECT_TRUE(mount_logged(log)) << "the helper ran as root, but the log has no line of the mount";
}

// A caller with a delegated cgroup kills tarvik, root's process among
// theirs, with cgroup.kill while the helper mounts: the outcome never
// reaches the log, but the intent logged before the helper started does.
TEST_F(caller_tricks, a_run_killed_during_its_helper_leaves_the_intent_in_the_log)
{
    int log = prepare_waiting_mount();
    ASSERT_GE(log, 0);
    pid_t pid = start_as_nobody(nobody, [] { return true; });
    ASSERT_GE(pid, 0);
    child_guard guard{pid};
    eventually([&] { return access(helper.started.c_str(), F_OK) == 0; }, 5);
    ASSERT_EQ(access(helper.started.c_str(), F_OK), 0) << "the helper never started";
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    guard.pid = -1;
    EXPECT_TRUE(helper.release()) << "the helper did not end";
    strings lines = read_datagrams(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" tarvik[" + std::to_string(pid) + "]: mount for nobody by nobody (uid " +
                            std::to_string(nobody.uid) + "): mounting //srv/a on /home/nobody/m"),
              std::string::npos)
        << lines[0];
}

} // namespace
