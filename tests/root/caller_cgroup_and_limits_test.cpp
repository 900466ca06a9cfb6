// SPDX-License-Identifier: MIT
// Root's work against what its caller controls: a cgroup delegated to them,
// which they may freeze while a run holds the user's mounts lock, and the
// OOM score, nice, CPU affinity, I/O priority and scheduling policy they
// may set before they run tarvik or su. Logins go through real libpam (the
// tests' PAM application, the module and its session program as the login
// tests build them). Needs root, like every private_home test.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixtures/private_home.hpp"
#include "system/system_log.hpp"

namespace {

const std::string session_program = [] {
    const std::string module = LOGIN_MODULE;
    return module.substr(0, module.rfind('/')) + "/tarvik-session-test";
}();
const std::string lock_gave_up = "cannot lock the user's mounts in /run/tarvik: still held by another run after 2 s";

// The pids of the processes running program, by /proc/PID/exe, in our
// mount namespace: other tests run the same paths in private namespaces of
// their own.
std::vector<pid_t> running(const std::string& program)
{
    std::vector<pid_t> pids;
    const std::string here = file_id("/proc/self/ns/mnt");
    if (DIR* d = opendir("/proc")) {
        while (const dirent* e = readdir(d)) {
            char where[4096];
            const std::string proc = std::string("/proc/") + e->d_name;
            ssize_t n = e->d_name[0] >= '1' && e->d_name[0] <= '9'
                            ? readlink((proc + "/exe").c_str(), where, sizeof where - 1)
                            : -1;
            if (n > 0 && program.compare(0, std::string::npos, where, static_cast<std::size_t>(n)) == 0 &&
                file_id(proc + "/ns/mnt") == here)
                pids.push_back(static_cast<pid_t>(std::stol(e->d_name)));
        }
        closedir(d);
    }
    return pids;
}

// Starts argv[0] with standard input from input (a pipe holding that text
// and then its end) and standard output and error into out, after setup
// has run in the child. The child's pid, or -1.
template <typename setup_fn>
pid_t start_with_input(const strings& argv, const std::string& out, const std::string& input, setup_fn setup)
{
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = start_program(argv[0], argv, {safe_path}, [&] {
        int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        return out_fd >= 0 && dup2(in[0], 0) >= 0 && dup2(out_fd, 1) >= 0 && dup2(out_fd, 2) >= 0 && setup();
    });
    close(in[0]);
    if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        ADD_FAILURE() << "cannot hand " << argv[0] << " its input";
    close(in[1]);
    return pid;
}

class root_work : public private_home {
protected:
    void SetUp() override
    {
        private_home::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // One service whose session runs the module, behind an auth and
        // account stack that lets everyone in.
        ASSERT_EQ(mkdir("/home/.pam.d", 0755), 0);
        write_file("/home/.pam.d/tarvik-test",
                   "auth required pam_permit.so\naccount required pam_permit.so\n"
                   "session optional " LOGIN_MODULE "\n",
                   0644);
        ASSERT_EQ(mount("/home/.pam.d", "/etc/pam.d", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        pam_mounted = true;
    }

    void TearDown() override
    {
        if (!cgroup.empty())
            write_file(cgroup + "/cgroup.freeze", "0\n", 0644);
        for (pid_t pid : started) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        // Once nothing holds the lock, whatever waited on it ends.
        login_programs_ended(30);
        if (!cgroup.empty()) {
            eventually([&] { return rmdir(cgroup.c_str()) == 0; });
            EXPECT_NE(access(cgroup.c_str(), F_OK), 0) << cgroup << " is left behind";
        }
        if (pam_mounted) {
            EXPECT_EQ(umount2("/etc/pam.d", MNT_DETACH), 0) << std::strerror(errno);
        }
        private_home::TearDown();
    }

    // A login of user's through the module, as su starts it from a
    // process of daemon's: a session opened and closed.
    template <typename setup_fn>
    pid_t start_login(const std::string& user, const std::string& out, setup_fn setup)
    {
        const passwd* pw = getpwnam("daemon");
        if (pw == nullptr)
            return -1;
        return start_with_input({SU_LAUNCHER, std::to_string(pw->pw_uid), std::to_string(pw->pw_gid), PAM_HOST,
                              "tarvik-test", user},
                             out, "open\nclose\n", setup);
    }

    // A cgroup v2 directory below the test's own, delegated to nobody as
    // systemd delegates a user's: theirs, with the files they may write.
    // "" when this machine has no writable cgroup v2 hierarchy.
    std::string delegated_cgroup(std::string* why)
    {
        std::string root;
        for (const char* path : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
            struct statfs fs;
            if (statfs(path, &fs) == 0 && fs.f_type == CGROUP2_SUPER_MAGIC) {
                root = path;
                break;
            }
        }
        if (root.empty()) {
            *why = "no cgroup v2 hierarchy on this machine";
            return "";
        }
        std::string own;
        for (std::string text = read_file("/proc/self/cgroup"); !text.empty();) {
            std::string line = text.substr(0, text.find('\n'));
            text.erase(0, line.size() + 1);
            if (line.rfind("0::", 0) == 0)
                own = line.substr(3);
        }
        const std::string dir = root + (own == "/" ? "" : own) + "/tarvik-test-" + std::to_string(getpid());
        if (mkdir(dir.c_str(), 0755) != 0) {
            *why = "cannot make a cgroup " + dir + ": " + std::strerror(errno);
            return "";
        }
        cgroup = dir;
        for (const char* file : {"", "/cgroup.procs", "/cgroup.freeze", "/cgroup.kill"}) {
            if (chown((dir + file).c_str(), nobody.uid, nobody.gid) != 0)
                ADD_FAILURE() << dir << file << ": " << std::strerror(errno);
        }
        return dir;
    }

    // Whether pid, one of started, ended within seconds; its status then in
    // *status, and it is no longer one to kill.
    bool ends_within(pid_t pid, double seconds, int* status)
    {
        if (!ended_within(pid, seconds, status))
            return false;
        std::erase(started, pid);
        return true;
    }

    // Whether the logins' root processes, the session program and the
    // tarvik it runs, are all gone within seconds.
    static bool login_programs_ended(double seconds)
    {
        return eventually([] { return running(session_program).empty() && running(tmpfs_copy).empty(); },
                          seconds);
    }

    bool pam_mounted = false;
    std::string cgroup;
    std::vector<pid_t> started;  // killed at the end if still there
};

// A run of nobody's in their own cgroup holds the mounts lock while its
// helper waits on a slow server, and they freeze the cgroup. Root's part of
// the run has left it, so the freeze stops neither the run nor its helper;
// and whatever holds the lock, another run of theirs, a run of root's and
// a wave of logins each give up within the bound (2 s in the tests'
// builds), say so, and leave no root process waiting.
TEST_F(root_work, a_frozen_cgroup_leaves_no_root_process_waiting_for_ever)
{
    std::string why;
    const std::string mine = delegated_cgroup(&why);
    if (mine.empty())
        GTEST_SKIP() << why;
    int log = private_dev_log();
    ASSERT_GE(log, 0);
    log_reader reader{log};
    // Eight shares of a second each hold the lock for eight seconds: each
    // helper stays within its time limit.
    std::string lines;
    for (int i = 0; i < 8; ++i) {
        make_dir(home + "/m" + std::to_string(i));
        lines += "//srv/a" + std::to_string(i) + "@sleep=1 m" + std::to_string(i) + "\n";
    }
    write_crd(lines);

    const std::string procs = mine + "/cgroup.procs";
    pid_t holder = start_with_input({recording, crd, "nobody", "mount"}, "/home/.tarvik-test/holder", "", [&] {
        return write_now(procs.c_str(), "0") && become(nobody.uid, nobody.gid);
    });
    ASSERT_GT(holder, 0);
    started.push_back(holder);
    eventually([] { return !read_record(record).empty(); }, 10);
    ASSERT_EQ(read_record(record).size(), 1u) << "the helper never started";
    timespec held_since;
    clock_gettime(CLOCK_MONOTONIC, &held_since);

    // nobody freezes their cgroup, as any user may freeze their own.
    const std::string freeze = mine + "/cgroup.freeze";
    pid_t freezer = fork();
    ASSERT_GE(freezer, 0);
    if (freezer == 0)
        _exit(become(nobody.uid, nobody.gid) && write_now(freeze.c_str(), "1") ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(freezer, &status, 0), freezer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "nobody could not freeze their cgroup";
    eventually([&] { return contains(read_file(mine + "/cgroup.events"), "frozen 1"); }, 5);
    ASSERT_TRUE(contains(read_file(mine + "/cgroup.events"), "frozen 1")) << read_file(mine + "/cgroup.events");
    EXPECT_FALSE(contains(read_file("/proc/" + std::to_string(holder) + "/cgroup"), "tarvik-test-"))
        << "root's run is still in the caller's cgroup";

    // While the lock is held: nobody's next run, one of root's for them,
    // and su logins in a wave.
    const strings run_args{recording, crd, "nobody", "mount"};
    pid_t own_run =
        start_with_input(run_args, "/home/.tarvik-test/own", "", [&] { return become(nobody.uid, nobody.gid); });
    pid_t root_run = start_with_input(run_args, "/home/.tarvik-test/root", "", [] { return true; });
    std::vector<pid_t> logins;
    for (int i = 0; i < 6; ++i)
        logins.push_back(start_login("nobody", "/home/.tarvik-test/login-" + std::to_string(i), [] { return true; }));
    for (pid_t pid : std::vector<pid_t>{own_run, root_run})
        ASSERT_GT(pid, 0);
    started.insert(started.end(), {own_run, root_run});
    started.insert(started.end(), logins.begin(), logins.end());

    // Each gives up within its bound: a login's work at most 2 s for the
    // records and 2 s for the mounts, after its 2 s for the open.
    for (const auto& [pid, out] : {std::pair{own_run, "/home/.tarvik-test/own"},
                                   std::pair{root_run, "/home/.tarvik-test/root"}}) {
        SCOPED_TRACE(out);
        if (!ends_within(pid, 5, &status)) {
            ADD_FAILURE() << "still waiting after 5 s";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(read_file(out), lock_gave_up + "\n");
    }
    for (pid_t pid : logins)
        EXPECT_TRUE(ends_within(pid, 10, &status)) << "a login still waits after 10 s";
    EXPECT_TRUE(login_programs_ended(5)) << "root processes of the logins still wait";

    // The frozen cgroup holds up nothing of root's: the run ends when its
    // helper does, the cgroup still frozen.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double waited = static_cast<double>(now.tv_sec - held_since.tv_sec);
    EXPECT_TRUE(ends_within(holder, std::max(1.0, 16 - waited), &status)) << "the frozen run never ended";
    EXPECT_TRUE(contains(read_file(mine + "/cgroup.events"), "frozen 1"));

    // Both runs, and the login whose tarvik got the records first.
    EXPECT_GE(count_containing(reader.stop(), lock_gave_up), 3u);
}

// A log daemon that takes no lines (its queue filled, as a caller's flood
// of /dev/log fills it): the intent line waits a bounded time and is not
// written, and the mount it announces is not done; the caller is told.
TEST_F(root_work, a_mount_whose_intent_line_cannot_be_logged_is_not_done)
{
    int log = private_dev_log();
    ASSERT_GE(log, 0);
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    int flood = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    ASSERT_EQ(connect(flood, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    int queued = 0;
    while (send(flood, "<13>flood", 9, MSG_DONTWAIT) == 9)
        ++queued;
    ASSERT_GT(queued, 0) << std::strerror(errno);
    const std::string out = "/home/.tarvik-test/out";
    pid_t run = start_with_input({recording, crd, "nobody", "mount"}, out, "", [] { return true; });
    ASSERT_GT(run, 0);
    started.push_back(run);
    int status = 0;
    const bool ended = ends_within(run, log_send_seconds + 5, &status);
    EXPECT_TRUE(ended) << "still waiting for the log after " << log_send_seconds + 5 << " s";
    // Let a run that still waits go on: what it does then is seen too.
    read_datagrams(log);
    close(flood);
    if (!ended)
        ends_within(run, 10, &status);
    EXPECT_TRUE(read_record(record).empty()) << "the helper ran without its intent line";
    EXPECT_EQ(read_file(out), "skipped /home/nobody/m: cannot write its line to the system log\n");
}

// What any user may set for their own processes before they run tarvik,
// or su: the OOM killer's first choice, nice 10, one CPU, idle I/O and the
// batch policy. None of it reaches root's helper, nor the session program.
struct reset_expected {
    std::string oom_score_adj, cpus;
    long io_priority;
};

reset_expected roots_own()
{
    const int own = std::stoi(read_file("/proc/self/oom_score_adj"));
    constexpr int ioprio_who_process = 1;
    // Without CAP_SYS_RESOURCE (as here) no score goes below a floor that
    // a privileged process set: at most the test's own, then.
    return {std::to_string(std::min(own, 0) < 0 ? 0 : own), status_field(getpid(), "Cpus_allowed_list"),
            syscall(SYS_ioprio_get, ioprio_who_process, 0)};
}

TEST_F(root_work, what_the_caller_set_never_reaches_roots_helper)
{
    const reset_expected expected = roots_own();
    if (expected.cpus == "0")
        GTEST_SKIP() << "one CPU only: an affinity to the first changes nothing";
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    run_options hostile;
    hostile.hostile_scheduling = true;
    for (bool root_run : {false, true}) {
        SCOPED_TRACE(root_run ? "root for the user, as su's login runs it" : "the user");
        ASSERT_TRUE(clear_record());
        run_result r = root_run ? as_root(recording, {crd, "nobody", "mount"}, hostile)
                                : as_nobody(recording, {crd, "nobody", "mount"}, hostile);
        ASSERT_EQ(r.status, 1) << r.err;
        std::vector<invocation> runs = read_record(record);
        ASSERT_EQ(runs.size(), 1u) << r.err;
        EXPECT_EQ(runs[0].oom_score_adj, expected.oom_score_adj);
        EXPECT_EQ(runs[0].cpus, expected.cpus);
        EXPECT_EQ(runs[0].nice, "0");
        EXPECT_EQ(runs[0].policy, std::to_string(SCHED_OTHER));
        EXPECT_EQ(runs[0].io_priority, std::to_string(expected.io_priority));
    }
}

// The session program, seen while it waits for the user's records, which
// the test holds locked.
TEST_F(root_work, what_the_caller_set_never_reaches_the_session_program)
{
    const reset_expected expected = roots_own();
    if (expected.cpus == "0")
        GTEST_SKIP() << "one CPU only: an affinity to the first changes nothing";
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    ASSERT_EQ(mkdir("/run/tarvik", 0700), 0);
    int records = open("/run/tarvik/nobody", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(records, 0);
    ASSERT_EQ(flock(records, LOCK_EX), 0);
    pid_t login = start_login("nobody", "/home/.tarvik-test/login", [] { return set_hostile_scheduling(); });
    ASSERT_GT(login, 0);
    started.push_back(login);
    std::vector<pid_t> waiting;
    eventually([&] { return !(waiting = running(session_program)).empty(); }, 5);
    ASSERT_EQ(waiting.size(), 1u) << "the session program did not start";
    // By now it waits for the records, its start long done.
    usleep(500 * 1000);
    ASSERT_EQ(running(session_program), waiting) << "the session program no longer waits";
    const std::string proc = "/proc/" + std::to_string(waiting[0]);
    // Fields 19 and 41 of its stat: nice and policy, after the name's ")".
    const std::string stat = read_file(proc + "/stat");
    strings fields;
    for (std::size_t p = stat.rfind(") ") + 2; p < stat.size();) {
        std::size_t space = stat.find_first_of(" \n", p);
        fields.push_back(stat.substr(p, space - p));
        p = space + 1;
    }
    ASSERT_GE(fields.size(), 39u) << stat;
    constexpr int ioprio_who_process = 1;
    const long io_priority = syscall(SYS_ioprio_get, ioprio_who_process, waiting[0]);
    const std::string oom = read_file(proc + "/oom_score_adj");
    const std::string cpus = status_field(waiting[0], "Cpus_allowed_list");
    flock(records, LOCK_UN);
    close(records);
    EXPECT_EQ(oom, expected.oom_score_adj + "\n");
    EXPECT_EQ(cpus, expected.cpus);
    EXPECT_EQ(fields[16], "0") << "nice";
    EXPECT_EQ(fields[38], std::to_string(SCHED_OTHER)) << "policy";
    EXPECT_EQ(io_priority, expected.io_priority);
    int status = 0;
    EXPECT_TRUE(ends_within(login, 10, &status));
}

} // namespace
