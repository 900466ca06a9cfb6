// SPDX-License-Identifier: MIT
#include "run/mount_runner.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "crd/entry_rules.hpp"
#include "plan/entry_decision.hpp"
#include "run/credentials_file.hpp"
#include "run/mount_point.hpp"
#include "system/child_wait.hpp"
#include "system/io.hpp"
#include "system/mount_view.hpp"
#include "system/proc_text.hpp"
#include "system/program_start.hpp"
#include "system/signal_policy.hpp"
#include "system/unique_fd.hpp"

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

// How long a helper that outran its time limit has, after SIGTERM, before
// its process group is killed.
constexpr int term_grace_ms = 1000;

void take_helper_piece(void* out, const char* data, std::size_t size)
{
    take_helper_text(*static_cast<helper_output*>(out), data, size);
}

// The processes the helpers left behind, children of ours now that we are
// their subreaper: every child outside our own process group. A helper
// starts a session of its own, and no process joins a group of another
// session, so none of them is in ours; the relay of an ordinary caller's
// messages is.
std::vector<pid_t> helper_leftovers()
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return found;
    const pid_t self = getpid();
    const pid_t own_group = getpgrp();
    while (const dirent* e = readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        const process_stat st = read_process_stat(e->d_name);
        if (st.parsed && st.parent == self && st.group != own_group)
            found.push_back(static_cast<pid_t>(std::atol(e->d_name)));
    }
    closedir(proc);
    return found;
}

// Kills and reaps whatever the helpers left running, in rounds: the
// orphans of a killed process become ours in turn. With no child at all,
// as in root's runs, there is nothing to look for and /proc is not read.
// One that has not ended within the grace is put in stuck, and neither
// waited for again nor reaped: whoever inherits it at our end reaps it.
// Whether every one ended.
bool end_helper_leftovers(std::vector<pid_t>& stuck)
{
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool all_ended = true;
    for (int round = 0; round < 64; ++round) {
        siginfo_t info{};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return all_ended;
        std::vector<pid_t> found = helper_leftovers();
        std::erase_if(found, [&](pid_t pid) { return std::find(stuck.begin(), stuck.end(), pid) != stuck.end(); });
        if (found.empty())
            return all_ended;
        // Children of ours, unreaped: these pids name no other process.
        for (pid_t pid : found)
            kill(pid, SIGKILL);
        for (pid_t pid : found) {
            const long left = kill_reap_grace_seconds * 1000L - ms_since(start);
            const unique_fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
            if (!reap_within(pidfd.get(), pid, std::max(left, 0L))) {
                stuck.push_back(pid);
                all_ended = false;
            }
        }
    }
    return all_ended;
}

// A pipe holding text whole, its write end closed: the read end, at 10 or
// above, in *fd. Returns 0 or an errno.
int secret_pipe(std::string_view text, unique_fd* fd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return errno;
    const unique_fd read_end(fds[0]);
    const unique_fd write_end(fds[1]);
    unique_fd high(fcntl(read_end.get(), F_DUPFD_CLOEXEC, 10));
    if (high.get() < 0)
        return errno;
    if (int error = write_all(write_end.get(), text))
        return error;
    *fd = std::move(high);
    return 0;
}

// Starts cmd in a child inside the directory cwd_fd and waits for it, its
// standard output and error into out, for at most time_limit seconds: then
// it is ended with its process group and *timed_out set. Returns 0 and the
// wait status, or the errno of a helper that could not be started
// (posix_spawn tells why exec failed). A helper that has not ended
// kill_reap_grace_seconds after SIGKILL is left unreaped, in stuck.
int run_and_wait(const command& cmd, int cwd_fd, int lock_fd, helper_output& out, int time_limit, int* wait_status,
                 bool* timed_out, std::vector<pid_t>& stuck)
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
    const bool captured = pipe2(pipe_fds, O_CLOEXEC) == 0;
    unique_fd pipe_read(captured ? pipe_fds[0] : -1);
    unique_fd pipe_write(captured ? pipe_fds[1] : -1);
    // The secret, whole in the pipe before the helper starts: mount.cifs
    // takes it with a single read. Our end is above the helper's
    // descriptor, so that the dup2 below always makes a new one.
    unique_fd secret_fd;
    if (!cmd.secret_input.empty()) {
        if (int error = secret_pipe(cmd.secret_input, &secret_fd))
            return error;
    }
    // The lock's source lies above the numbers handed on: the run's own
    // may be at 3, where a login's password pipe was read and closed. Under
    // a limit that leaves no room for the copy, the helper holds no lock.
    unique_fd lock_copy;
    int lock_source = lock_fd;
    if (lock_fd >= 0 && lock_fd <= mounts_lock_descriptor) {
        lock_copy.reset(fcntl(lock_fd, F_DUPFD_CLOEXEC, mounts_lock_descriptor + 1));
        lock_source = lock_copy.get();
    }
    // A session of its own: the caller's terminal can then neither stop nor
    // signal the root helper. The caller may have ignored or blocked
    // signals or left descriptors open: none of it reaches the root program.
    program_start start{cmd.path.c_str(), argv.data(), envp.data()};
    start.output_fd = pipe_write.get();
    start.secret_fd = secret_fd.get();
    start.secret_at = secret_descriptor;
    start.directory_fd = cwd_fd;
    start.held_fd = lock_source;
    start.held_at = mounts_lock_descriptor;
    pid_t pid = -1;
    const int error = start_program(start, &pid);
    // The helper holds its own copies now. Ours go before the wait: the
    // secret leaves the run, and the pipe can tell the end of the helper's
    // output only once no writer of ours is left.
    secret_fd.reset();
    lock_copy.reset();
    pipe_write.reset();
    if (error != 0)
        return error;
    unique_fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    const output_sink sink{take_helper_piece, &out};
    bool ended = wait_for_end(pidfd.get(), pid, pipe_read.get(), time_limit * 1000L, sink);
    if (!ended) {
        // A server that never answers: the helper, and whatever it
        // started in its group, gets SIGTERM, then SIGKILL.
        *timed_out = true;
        kill(-pid, SIGTERM);
        wait_for_end(pidfd.get(), pid, pipe_read.get(), term_grace_ms, sink);
    }
    // Still unreaped, the helper keeps its group's id ours: nothing it
    // left in its group outlives it.
    kill(-pid, SIGKILL);
    // Stuck in the kernel, it may never end: the run, and the mounts lock
    // it holds, go on without it.
    if (!reap_within(pidfd.get(), pid, kill_reap_grace_seconds * 1000L, wait_status)) {
        stuck.push_back(pid);
        out.outcome->left_running = true;
    }
    pidfd.reset();
    drain_output(pipe_read.get(), sink);
    if (!out.partial.empty())
        take_helper_text(out, "\n", 1);
    return 0;
}

void mount_entry_now(const run_request& request, const entry_plan& plan, entry_outcome& outcome,
                     std::vector<pid_t>& stuck)
{
    helper_output out{request, {}, &outcome.helper_last_line, &outcome};
    bool timed_out = false;
    int error = run_and_wait(plan.helper, outcome.check.fd, request.mounts_lock_fd, out, request.helper_time_limit,
                             &outcome.wait_status, &timed_out, stuck);
    outcome.status = error == 0 ? entry_status::helper_ran : entry_status::helper_not_started;
    if (timed_out) {
        outcome.status = entry_status::helper_timed_out;
        outcome.time_limit = request.helper_time_limit;
    }
    outcome.error = error;
    if (!end_helper_leftovers(stuck))
        outcome.left_running = true;
}

void unmount_entry_now(entry_outcome& outcome)
{
    // Kept by the run's view of the table, which is not read again.
    const mount_facts gone = mount_facts_of(run_mount_view(), outcome.check.fd);
    // Exactly the mount that was checked, through our own descriptor of its
    // root: since the check its name may have been exchanged, from the
    // user's own namespace, with any directory they can write on the same
    // file system, and a lookup by name would unmount what stands there
    // now. Our descriptor keeps the mount busy, so it is detached: files
    // still open on it stay usable until they close.
    std::string self = descriptor_path(outcome.check.fd);
    if (umount2(self.c_str(), MNT_DETACH) != 0) {
        outcome.status = entry_status::umount_failed;
        outcome.error = errno;
    } else {
        outcome.status = entry_status::unmounted;
        note_unmounted(run_mount_view(), gone);
    }
}

// What earlier entries of the run taught (see entry_facts).
struct run_lessons {
    // The server refused the login password: it is not tried again on the
    // next share, since an account that locks after a few failures would
    // lock.
    bool login_password_refused = false;
    // A ticket entry's helper found no ticket: it is missing for them all.
    bool ticket_missing = false;
    // The servers whose helper timed out: each of their other entries
    // would hold the run as long again.
    std::vector<std::string_view> dead_servers;
    // The helpers, and what they left, that did not end on SIGKILL.
    std::vector<pid_t> stuck;
};

// What the helper left on the mount point, kept for the rest of the run:
// its later entries count it, and find it mounted, without the table
// being read again. The home's own file system was judged already.
void note_helpers_mount(const run_request& request, int home_fd, const char* name, const entry_outcome& outcome)
{
    const bool mounted = outcome.status == entry_status::helper_ran && WIFEXITED(outcome.wait_status) &&
                         WEXITSTATUS(outcome.wait_status) == 0;
    const unique_fd point(openat(home_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    note_mounted(run_mount_view(), point.get(), request.accepted_types, request.plan->account.uid, mounted);
}

// An entry the checks passed: a service account's file is checked, the
// intent logged, and the entry mounted or unmounted.
void act_on_entry(const run_request& request, const entry_plan& p, int home_fd, entry_outcome& outcome,
                  std::string_view server, run_lessons& lessons)
{
    const bool mounting = request.plan->mode == run_mode::mount;
    const credentials_file_check credentials = mounting && p.secret == entry_secret::credentials_file
                                                   ? check_credentials_file(p.credentials_file.c_str())
                                                   : credentials_file_check{nullptr, 0};
    if (credentials.problem != nullptr) {
        outcome.status = entry_status::credentials_refused;
        outcome.refusal_text = credentials.problem;
        outcome.error = credentials.error;
        return;
    }
    if (request.announce != nullptr && !request.announce(request.context, *p.entry, outcome)) {
        outcome.status = entry_status::intent_not_logged;
        return;
    }
    if (mounting) {
        mount_entry_now(request, p, outcome, lessons.stuck);
        note_helpers_mount(request, home_fd, p.name, outcome);
    } else {
        unmount_entry_now(outcome);
    }
    if (p.secret == entry_secret::login_password && outcome.password_refused)
        lessons.login_password_refused = true;
    if (shows_no_ticket(p, outcome))
        lessons.ticket_missing = true;
    if (outcome.status == entry_status::helper_timed_out && !server.empty())
        lessons.dead_servers.push_back(server);
}

// How many mounts of an accepted type the user holds in our namespace, or
// -1 when the mount table cannot be read.
int mounts_held(const run_request& request)
{
    return user_mounts_held(run_mount_view(), request.accepted_types, request.plan->account.uid);
}

// Where the table is read whole, the run's first unmount makes its reading
// stale: each mount point is judged before, while it may be fresh, so that
// the view pins its mount and a later entry's check of it needs no second
// reading. Opened as the entry's check opens it, below a home judged first.
void pin_mount_points(const mount_plan& plan)
{
    for (const entry_plan& p : plan.entries) {
        if (p.left_alone || p.name == nullptr || !is_path_component(p.name))
            continue;
        const unique_fd home(open(p.home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (home.get() < 0 || check_file_system_of(home.get()) != mount_point_status::ok)
            continue;
        const unique_fd point(openat(home.get(), p.name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (point.get() >= 0)
            pin_mount_of(run_mount_view(), point.get());
    }
}

} // namespace

void run_mount_plan(const run_request& request)
{
    const mount_plan& plan = *request.plan;
    const user_account& account = plan.account;
    const bool mounting = plan.mode == run_mode::mount;
    const sigset_t held = signals_held_per_entry();
    run_lessons lessons;
    // What a helper leaves behind, even in a session of its own, becomes
    // ours when its parent ends, for end_helper_leftovers to kill: not the
    // nearest subreaper's, where it would outlive the run. Without it the
    // process group is still ended.
    if (mounting)
        prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    else if (run_mount_view().source == mount_source::table)
        pin_mount_points(plan);
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        const entry_plan& p = plan.entries[i];
        if (p.left_alone)
            continue;
        sigset_t before;
        sigprocmask(SIG_BLOCK, &held, &before);
        const mount_entry& entry = *p.entry;
        entry_outcome outcome;
        outcome.ticket = p.secret == entry_secret::ticket;
        // A user's mount can be moved out of their own view and the
        // directory made again: without a limit every run adds mounts.
        // Counted before anything of the entry is opened, so that the
        // mount table needs no descriptor beyond those of a check.
        if (mounting && account.known)
            outcome.mounts_held = mounts_held(request);
        unique_fd home;
        int home_error = EINVAL;
        if (p.name != nullptr) {
            home.reset(open(p.home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            home_error = errno;
        }
        const int home_fd = home.get();
        // Opened by path, the home itself, even a mount's root, is asked
        // nothing; what lies inside it would be.
        const mount_point_status home_file_system =
            home_fd >= 0 ? check_file_system_of(home_fd) : mount_point_status::home_unusable;
        if (home_fd < 0) {
            outcome.check = mount_point_check{mount_point_status::home_unusable, home_error, -1, false};
        } else if (home_file_system != mount_point_status::ok) {
            outcome.check = mount_point_check{home_file_system, 0, -1, false};
            home.reset();
        } else {
            outcome.refusal_text = p.refusal_text;
            outcome.options = p.options;
            const std::string_view server = share_server(entry.share);
            entry_facts facts;
            facts.plan = &p;
            facts.mode = plan.mode;
            facts.count_ok = outcome.mounts_held >= 0 && outcome.mounts_held < max_held_mounts;
            facts.server_dead = mounting && !server.empty() &&
                                std::any_of(lessons.dead_servers.begin(), lessons.dead_servers.end(),
                                            [&](auto dead) { return same_server(dead, server); });
            facts.login_password_refused = lessons.login_password_refused;
            facts.ticket_missing = lessons.ticket_missing;
            int make_error = 0;
            if (makes_mount_point(facts)) {
                make_error = make_mount_point(home_fd, p.name, account.uid, account.gid);
                outcome.made_mount_point = make_error == 0;
            }
            outcome.check = check_mount_point(home_fd, p.name, plan.mode,
                                              mount_point_owner(account.known, account.uid, request.caller),
                                              request.accepted_types);
            if (outcome.check.status == mount_point_status::missing && make_error != 0 && make_error != EEXIST &&
                make_error != ENOTDIR)
                outcome.check = mount_point_check{mount_point_status::cannot_make, make_error, -1, false};
            facts.mount_point = outcome.check.status;
            const entry_verdict verdict = judge_entry(facts);
            outcome.status = verdict.status;
            outcome.no_password = verdict.no_password;
            if (verdict.act)
                act_on_entry(request, p, home_fd, outcome, server, lessons);
            // Before the report: a detached mount is gone only once our
            // descriptor of its root is.
            if (outcome.check.fd >= 0) {
                close(outcome.check.fd);
                outcome.check.fd = -1;
            }
            home.reset();
        }
        if (request.report != nullptr)
            request.report(request.context, static_cast<int>(i), entry, outcome);
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }
}
