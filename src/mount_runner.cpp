// SPDX-License-Identifier: MIT
#include "mount_runner.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "credentials_file.hpp"
#include "signal_policy.hpp"

namespace {

// The helper's standard output and error, line by line as they come, each
// told to the request and the last kept: the log then says why a mount
// failed (a wrong password, a dead server), not only with which status.
struct helper_output {
    const run_request& request;
    std::string partial;
    std::string* last;
    entry_outcome* outcome;
};

// Lines longer than this are told in pieces.
constexpr std::size_t helper_line_max = 1024;

void take_helper_text(helper_output& out, const char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != '\n') {
            out.partial += data[i];
            if (out.partial.size() < helper_line_max)
                continue;
        }
        if (out.request.helper_said != nullptr)
            out.request.helper_said(out.request.context, out.partial);
        if (out.partial.find_first_not_of(" \t\r") != std::string::npos)
            *out.last = out.partial;
        // mount.cifs names the kernel's error: "mount error(126): Required
        // key not available", "mount error(13): Permission denied".
        if (out.partial.find("mount error(126)") != std::string::npos)
            out.outcome->no_key = true;
        if (out.partial.find("mount error(13)") != std::string::npos)
            out.outcome->password_refused = true;
        out.partial.clear();
    }
}

// Reads the helper's pipe until the helper has ended: a helper that left
// the pipe to a process of its own must not hold us past its end.
void read_helper_output(helper_output& out, int pipe_fd, pid_t pid)
{
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd fds[2] = {{pipe_fd, POLLIN, 0}, {pidfd, POLLIN, 0}};
    char buffer[4096];
    bool ended = false;
    while (!ended) {
        if (poll(fds, pidfd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        ended = pidfd >= 0 && (fds[1].revents & POLLIN) != 0;
        if (ended)
            fcntl(pipe_fd, F_SETFL, O_NONBLOCK);
        ssize_t n;
        while ((n = read(pipe_fd, buffer, sizeof buffer)) > 0) {
            take_helper_text(out, buffer, static_cast<std::size_t>(n));
            if (!ended)
                break;
        }
        if (n == 0)
            break;
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            break;
    }
    if (!out.partial.empty())
        take_helper_text(out, "\n", 1);
    if (pidfd >= 0)
        close(pidfd);
}

// A pipe holding text whole, its write end closed: the read end, at 10 or
// above, in *fd. Returns 0 or an errno.
int secret_pipe(const std::string& text, int* fd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return errno;
    int error = 0;
    int high = fcntl(fds[0], F_DUPFD_CLOEXEC, 10);
    if (high < 0)
        error = errno;
    std::size_t done = 0;
    while (error == 0 && done < text.size()) {
        ssize_t n = write(fds[1], text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            error = n < 0 ? errno : EIO;
        else
            done += static_cast<std::size_t>(n);
    }
    close(fds[0]);
    close(fds[1]);
    if (error != 0) {
        if (high >= 0)
            close(high);
        return error;
    }
    *fd = high;
    return 0;
}

// Starts cmd in a child inside the directory cwd_fd and waits for it, its
// standard output and error into out. Returns 0 and the wait status, or the
// errno of a helper that could not be started (posix_spawn tells why exec
// failed).
int run_and_wait(const command& cmd, int cwd_fd, helper_output& out, int* wait_status)
{
    std::vector<char*> argv;
    for (const std::string& a : cmd.arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : cmd.environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // Short of descriptors (a caller's limit that root cannot raise here),
    // the helper writes to our standard error as it is.
    int pipe_fds[2] = {-1, -1};
    bool captured = pipe2(pipe_fds, O_CLOEXEC) == 0;
    auto close_pipe = [&] {
        for (int& fd : pipe_fds) {
            if (fd >= 0)
                close(fd);
            fd = -1;
        }
    };
    // The secret, whole in the pipe before the helper starts: mount.cifs
    // takes it with a single read. Our end is above the helper's
    // descriptor, so that the dup2 below always makes a new one.
    int secret_fd = -1;
    if (!cmd.secret_input.empty()) {
        if (int error = secret_pipe(cmd.secret_input, &secret_fd)) {
            close_pipe();
            return error;
        }
    }
    auto close_secret = [&] {
        if (secret_fd >= 0)
            close(secret_fd);
        secret_fd = -1;
    };
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    if (int error = posix_spawnattr_init(&attr)) {
        close_pipe();
        close_secret();
        return error;
    }
    if (int error = posix_spawn_file_actions_init(&actions)) {
        posix_spawnattr_destroy(&attr);
        close_pipe();
        close_secret();
        return error;
    }
    // A session of its own: the caller's terminal can then neither stop nor
    // signal the root helper, and a stopped helper cannot stretch a window
    // of ours. The caller may have ignored or blocked signals or left
    // descriptors open: none of it reaches the root program.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    int error = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (error == 0)
        error = posix_spawnattr_setsigdefault(&attr, &all);
    if (error == 0)
        error = posix_spawnattr_setsigmask(&attr, &none);
    if (error == 0 && captured)
        error = posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    if (error == 0 && captured)
        error = posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    if (error == 0 && secret_fd >= 0)
        error = posix_spawn_file_actions_adddup2(&actions, secret_fd, secret_descriptor);
    if (error == 0)
        error = posix_spawn_file_actions_addfchdir_np(&actions, cwd_fd);
    if (error == 0)
        error = posix_spawn_file_actions_addclosefrom_np(&actions, secret_fd >= 0 ? secret_descriptor + 1 : 3);
    pid_t pid = -1;
    if (error == 0) {
        // Nor the caller's umask, which the child inherits from us.
        mode_t before = umask(022);
        error = posix_spawn(&pid, cmd.path.c_str(), &actions, &attr, argv.data(), envp.data());
        umask(before);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close_secret();
    if (captured) {
        close(pipe_fds[1]);
        pipe_fds[1] = -1;
        if (error == 0)
            read_helper_output(out, pipe_fds[0], pid);
    }
    close_pipe();
    if (error != 0)
        return error;
    while (waitpid(pid, wait_status, 0) < 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

void mount_entry_now(const run_request& request, const entry_plan& plan, entry_outcome& outcome)
{
    helper_output out{request, {}, &outcome.helper_last_line, &outcome};
    int error = run_and_wait(plan.helper, outcome.check.fd, out, &outcome.wait_status);
    outcome.status = error == 0 ? entry_status::helper_ran : entry_status::helper_not_started;
    outcome.error = error;
}

void unmount_entry_now(entry_outcome& outcome)
{
    // Exactly the mount that was checked, through our own descriptor of its
    // root: since the check its name may have been exchanged, from the
    // user's own namespace, with any directory they can write on the same
    // file system, and a lookup by name would unmount what stands there
    // now. Our descriptor keeps the mount busy, so it is detached: files
    // still open on it stay usable until they close.
    std::string self = "/proc/self/fd/" + std::to_string(outcome.check.fd);
    if (umount2(self.c_str(), MNT_DETACH) != 0) {
        outcome.status = entry_status::umount_failed;
        outcome.error = errno;
    } else {
        outcome.status = entry_status::unmounted;
    }
}

// How many mounts of an accepted type the user holds in our namespace, or
// -1 when the mount table cannot be read.
int mounts_held(const run_request& request)
{
    std::string mountinfo;
    if (!read_mountinfo(&mountinfo))
        return -1;
    return count_user_mounts(mountinfo.data(), mountinfo.size(), request.accepted_types, request.plan->account.uid);
}

} // namespace

void run_mount_plan(const run_request& request)
{
    const mount_plan& plan = *request.plan;
    const user_account& account = plan.account;
    const bool mounting = plan.mode == run_mode::mount;
    const sigset_t held = signals_held_per_entry();
    // A login password the server refused is not tried again on the next
    // share: an account that locks after a few failures would lock.
    bool login_password_refused = false;
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        const entry_plan& p = plan.entries[i];
        if (p.left_alone)
            continue;
        sigset_t before;
        sigprocmask(SIG_BLOCK, &held, &before);
        const mount_entry& entry = *p.entry;
        entry_outcome outcome{entry_status::mount_point_refused,
                              nullptr,
                              mount_point_check{mount_point_status::ok, 0, -1, false},
                              0,
                              0,
                              0,
                              {},
                              option_error{},
                              false};
        outcome.ticket = p.secret == entry_secret::ticket;
        // A user's mount can be moved out of their own view and the
        // directory made again: without a limit every run adds mounts.
        // Counted before anything of the entry is opened, so that the
        // mount table needs no descriptor beyond those of a check.
        if (mounting && account.known)
            outcome.mounts_held = mounts_held(request);
        int home_fd = -1;
        int home_error = EINVAL;
        if (p.name != nullptr) {
            home_fd = open(p.home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            home_error = errno;
        }
        if (home_fd < 0) {
            outcome.check = mount_point_check{mount_point_status::home_unusable, home_error, -1, false};
        } else {
            outcome.share_problem = p.share_problem;
            outcome.options = p.options;
            const bool count_ok = outcome.mounts_held >= 0 && outcome.mounts_held < MAX_MOUNTS;
            int make_error = 0;
            if (p.may_make && count_ok) {
                make_error = make_mount_point(home_fd, p.name, account.uid, account.gid);
                outcome.made_mount_point = make_error == 0;
            }
            outcome.check = check_mount_point(home_fd, p.name, plan.mode,
                                              mount_point_owner(account.known, account.uid, request.caller),
                                              request.accepted_types);
            if (outcome.check.status == mount_point_status::missing && make_error != 0 && make_error != EEXIST &&
                make_error != ENOTDIR)
                outcome.check = mount_point_check{mount_point_status::cannot_make, make_error, -1, false};
            // A share that needs the password the run lacks may still be
            // mounted from a login that had it: no word then.
            if (p.refusal && !(*p.refusal == entry_status::no_password &&
                               outcome.check.status == mount_point_status::already_mounted)) {
                outcome.status = *p.refusal;
            } else if (p.refusal) {
                outcome.status = entry_status::mount_point_refused;
            } else if (mounting && login_password_refused && p.secret == entry_secret::login_password &&
                       outcome.check.status == mount_point_status::ok) {
                outcome.status = entry_status::no_password;
                outcome.share_problem = login_password_refused_text;
            } else if (outcome.check.status != mount_point_status::ok) {
                outcome.status = entry_status::mount_point_refused;
            } else if (mounting && !count_ok) {
                outcome.status = entry_status::too_many_mounts;
            } else if (const credentials_file_check credentials =
                           mounting && p.secret == entry_secret::credentials_file
                               ? check_credentials_file(p.credentials_file.c_str())
                               : credentials_file_check{nullptr, 0};
                       credentials.problem != nullptr) {
                outcome.status = entry_status::credentials_refused;
                outcome.share_problem = credentials.problem;
                outcome.error = credentials.error;
            } else if (request.announce != nullptr && !request.announce(request.context, entry, outcome)) {
                outcome.status = entry_status::intent_not_logged;
            } else {
                if (mounting)
                    mount_entry_now(request, p, outcome);
                else
                    unmount_entry_now(outcome);
                if (p.secret == entry_secret::login_password && outcome.password_refused)
                    login_password_refused = true;
            }
            if (outcome.check.fd >= 0) {
                close(outcome.check.fd);
                outcome.check.fd = -1;
            }
            close(home_fd);
        }
        if (request.report != nullptr)
            request.report(request.context, static_cast<int>(i), entry, outcome);
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }
}
