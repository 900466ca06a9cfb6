// SPDX-License-Identifier: MIT
#include "mount_runner.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The usual soft limits of a login session.
constexpr rlim_t usual_open_files = 1024;
constexpr rlim_t usual_stack = 8 * 1024 * 1024;

// Raises a soft limit to at least want (RLIM_INFINITY: unlimited), and the
// hard limit with it where it must.
int raise_limit(int resource, rlim_t want)
{
    rlimit limit;
    if (getrlimit(resource, &limit) != 0)
        return errno;
    if (limit.rlim_cur >= want)
        return 0;
    rlimit raised{want, std::max(limit.rlim_max, want)};
    if (setrlimit(resource, &raised) == 0)
        return 0;
    // Without CAP_SYS_RESOURCE a hard limit cannot be raised: as far as it
    // allows, then.
    raised = rlimit{std::min(limit.rlim_max, want), limit.rlim_max};
    return setrlimit(resource, &raised) == 0 ? 0 : errno;
}

// Runs cmd in a child inside the directory cwd_fd and waits for it. Returns
// 0 and the wait status, or the errno of a failed fork.
int run_and_wait(const command& cmd, int cwd_fd, int* wait_status)
{
    std::vector<char*> argv;
    for (const std::string& a : cmd.arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : cmd.environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // For kernels without close_range; taken before fork, where
    // sysconf is not async-signal-safe.
    long open_max = sysconf(_SC_OPEN_MAX);
    int fd_limit = open_max > 0 && open_max < 1048576 ? static_cast<int>(open_max) : 1048576;

    pid_t pid = fork();
    if (pid < 0)
        return errno;
    if (pid == 0) {
        // Only async-signal-safe calls from here on. A session of its own:
        // the caller's terminal can then neither stop nor signal the root
        // helper, and a stopped helper cannot stretch a window of ours.
        if (setsid() < 0)
            _exit(127);
        // The caller may have ignored or blocked signals, set a umask or
        // left descriptors open: none of it reaches the root program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl;
        std::memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            sigaction(sig, &dfl, nullptr);
        umask(022);
        if (fchdir(cwd_fd) != 0)
            _exit(127);
        if (close_range(3, ~0U, 0) != 0) {
            for (int fd = 3; fd < fd_limit; ++fd)
                close(fd);
        }
        execve(cmd.path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    while (waitpid(pid, wait_status, 0) < 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

void mount_entry_now(const run_request& request, const mount_entry& entry, entry_outcome& outcome)
{
    command cmd = build_mount_command(request.mount_helper, entry, *request.credentials, request.account);
    int error = run_and_wait(cmd, outcome.check.fd, &outcome.wait_status);
    outcome.status = error == 0 ? entry_status::helper_ran : entry_status::helper_not_started;
    outcome.error = error;
    for (std::string& e : cmd.environment)
        explicit_bzero(e.data(), e.size());
}

void unmount_entry_now(int home_fd, const char* name, entry_outcome& outcome)
{
    // Our own descriptor would keep the mount busy. Unmounted by name below
    // the opened home directory, never following a link: the name can only
    // have been exchanged since the check with another entry of the same
    // directory, and a link there is refused.
    close(outcome.check.fd);
    outcome.check.fd = -1;
    if (fchdir(home_fd) != 0 || umount2(name, UMOUNT_NOFOLLOW) != 0) {
        outcome.status = entry_status::umount_failed;
        outcome.error = errno;
    } else {
        outcome.status = entry_status::unmounted;
    }
    if (chdir("/") != 0) {
        // "/" is always there; nothing depends on where we stand.
    }
}

} // namespace

int take_root_identity()
{
    if (geteuid() != 0)
        return 0;
    if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0)
        return errno;
    // A small file size limit would make the helper cut the files it
    // writes (the mount table of old); a core dump would hold the password.
    const int unlimited[] = {RLIMIT_FSIZE, RLIMIT_CPU, RLIMIT_DATA, RLIMIT_AS};
    for (int resource : unlimited) {
        if (int error = raise_limit(resource, RLIM_INFINITY))
            return error;
    }
    if (int error = raise_limit(RLIMIT_NOFILE, usual_open_files))
        return error;
    if (int error = raise_limit(RLIMIT_STACK, usual_stack))
        return error;
    rlimit no_core{0, 0};
    if (setrlimit(RLIMIT_CORE, &no_core) != 0)
        return errno;
    if (setpriority(PRIO_PROCESS, 0, 0) != 0)
        return errno;
    // An idle or batch policy, or idle I/O, would slow the helper only for
    // the caller's own processes to race it.
    sched_param normal{};
    if (sched_setscheduler(0, SCHED_OTHER, &normal) != 0)
        return errno;
    // A kernel without a block layer has no I/O priorities to reset.
    constexpr int ioprio_who_process = 1;
    if (syscall(SYS_ioprio_set, ioprio_who_process, 0, 0) != 0 && errno != ENOSYS)
        return errno;
    return 0;
}

void run_mount_table(const run_request& request)
{
    // Ignored SIGCHLD would reap the children before they are waited for.
    signal(SIGCHLD, SIG_DFL);
    int identity_error = take_root_identity();
    const mount_table& table = *request.table;
    // Signals that reach us whoever we are may end the run, but only
    // between entries: never after an action and before its log line. The
    // terminal's need no permission, nor does a CPU limit's SIGXCPU.
    sigset_t terminal, before;
    sigemptyset(&terminal);
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGXCPU})
        sigaddset(&terminal, sig);
    for (int i = 0; i < table.count && i < MAX_MOUNTS; ++i) {
        sigprocmask(SIG_BLOCK, &terminal, &before);
        const mount_entry& entry = table.entries[i];
        entry_outcome outcome{entry_status::mount_point_refused, nullptr,
                              mount_point_check{mount_point_status::ok, 0, -1, false}, 0, 0};
        const char* name = nullptr;
        int home_fd = open_home_of(entry.mount_point, &name);
        if (home_fd < 0) {
            outcome.check = mount_point_check{mount_point_status::home_unusable, errno, -1, false};
        } else {
            outcome.check = check_mount_point(home_fd, name, request.mode, request.caller, request.accepted_types);
            if (request.mode == run_mode::mount)
                outcome.share_problem = share_problem(entry.share);
            if (outcome.share_problem != nullptr) {
                outcome.status = entry_status::share_refused;
            } else if (outcome.check.status != mount_point_status::ok) {
                outcome.status = entry_status::mount_point_refused;
            } else if (identity_error != 0) {
                outcome.status = entry_status::no_root_identity;
                outcome.error = identity_error;
            } else if (request.mode == run_mode::mount) {
                mount_entry_now(request, entry, outcome);
            } else {
                unmount_entry_now(home_fd, name, outcome);
            }
            if (outcome.check.fd >= 0) {
                close(outcome.check.fd);
                outcome.check.fd = -1;
            }
            close(home_fd);
        }
        if (request.report != nullptr)
            request.report(request.context, i, entry, outcome);
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }
}
