// SPDX-License-Identifier: MIT
#include "harness.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <cstddef>
#include <grp.h>
#include <sched.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads from offset 0 with pread, as the child shares the descriptor's file position and leaves it
// behind its output. Needs a file that can seek. A read error ends the text like the end of the
// file.
std::string read_all(int fd)
{
    std::string s;
    char buf[4096];
    off_t off = 0;
    for (;;) {
        ssize_t n = pread(fd, buf, sizeof buf, off);
        if (n <= 0)
            break;
        s.append(buf, static_cast<std::size_t>(n));
        off += n;
    }
    return s;
}

// The pointers refer to the strings in v, which must outlive the result and stay unchanged. An
// empty v gives only the closing null, which execve takes as argc 0.
std::vector<char*> c_strings(const strings& v)
{
    std::vector<char*> out;
    for (const std::string& s : v)
        out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

} // namespace

// Forks, shapes the child as the options say, executes the program and waits for it. Failures in
// the parent throw. A child that cannot be set up ends with a code naming the step: 120
// descriptors, 121 extra descriptors, 122 user, 123 execve, 124 descriptor limit, 125 limits or
// nice value, 126 scheduling, 127 statmount filter.
run_result run_program(const std::string& path, const strings& argv, const run_options& options)
{
    // Output goes to memory files rather than pipes, so a program that writes a lot cannot block
    // while the parent only waits for its end.
    int out_fd = memfd_create("out", MFD_CLOEXEC);
    int err_fd = memfd_create("err", MFD_CLOEXEC);
    if (out_fd < 0 || err_fd < 0)
        throw std::runtime_error("memfd_create failed");
    std::vector<char*> args = c_strings(argv);
    std::vector<char*> env = c_strings(options.environment);
    // The pipe's text is written whole, its write end closed, before the
    // program starts, as the login's session program hands a password.
    int text_pipe[2] = {-1, -1};
    // Nothing reads the pipe yet, so the text must fit its buffer or the write would block.
    if (options.pipe_fd >= 0) {
        if (pipe2(text_pipe, O_CLOEXEC) != 0 ||
            write(text_pipe[1], options.pipe_text.data(), options.pipe_text.size()) !=
                static_cast<ssize_t>(options.pipe_text.size()))
            throw std::runtime_error("cannot fill the pipe");
        close(text_pipe[1]);
        // Moved to 100 or above, out of the way of the child's dup2 calls. Were the read end
        // already 3 and pipe_fd also 3, dup2(3, 3) would change nothing, close-on-exec would stay
        // set and the program would find the descriptor closed.
        int high = fcntl(text_pipe[0], F_DUPFD_CLOEXEC, 100);
        close(text_pipe[0]);
        text_pipe[0] = high;
    }

    const bool table_path = table_path_run();
    pid_t pid = fork();
    // Runs in the parent, also when fork failed; only the child needs the read end.
    if (text_pipe[0] >= 0 && pid != 0)
        close(text_pipe[0]);
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // The child leaves through _exit, so that it neither runs the test runner's exit handlers nor
    // flushes its copied output buffers.
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0)
            _exit(120);
        // After the standard descriptors are set, so a pipe_fd of 0 replaces /dev/null as standard
        // input.
        if (options.pipe_fd >= 0 && dup2(text_pipe[0], options.pipe_fd) < 0)
            _exit(120);
        // Whatever the test runner left open would change the counts.
        close_range(options.pipe_fd >= 3 ? static_cast<unsigned>(options.pipe_fd) + 1 : 3U, ~0U, 0);
        // Closes the gap below the pipe. With pipe_fd 5 the call above closed 6 and up, and this
        // one closes 3 and 4.
        if (options.pipe_fd > 3)
            close_range(3, static_cast<unsigned>(options.pipe_fd) - 1, 0);
        if (options.umask >= 0)
            umask(static_cast<mode_t>(options.umask));
        // Ignored signals and the signal mask both survive execve, so the program starts with
        // them.
        for (int sig : options.ignored_signals)
            signal(sig, SIG_IGN);
        if (!options.blocked_signals.empty()) {
            sigset_t set;
            sigemptyset(&set);
            for (int sig : options.blocked_signals)
                sigaddset(&set, sig);
            sigprocmask(SIG_BLOCK, &set, nullptr);
        }
        // Copies of /dev/null, made after the closing above, which would otherwise remove them
        // again.
        for (int fd : options.open_fds) {
            if (dup2(0, fd) < 0)
                _exit(121);
        }
        // Before the switch of user: a filter set without the right to
        // set one would need no_new_privs, which set-user-ID ignores.
        if ((options.without_statmount || table_path) && !refuse_statmount())
            _exit(127);
        // The user ID goes last: once it is given up, the right to set groups and group ID is
        // gone.
        if (options.switch_user &&
            (setgroups(options.groups.size(), options.groups.data()) != 0 || setgid(options.gid) != 0 ||
             setuid(options.uid) != 0))
            _exit(122);
        if (options.hostile_limits) {
            // Soft limits only: a lowered hard limit could not be raised
            // again by root without CAP_SYS_RESOURCE.
            const struct {
                int resource;
                rlim_t soft;
            } lowered[] = {{RLIMIT_FSIZE, 4096},          {RLIMIT_DATA, 512UL << 20}, {RLIMIT_AS, 1UL << 30},
                           {RLIMIT_CPU, 60},              {RLIMIT_NOFILE, 64},        {RLIMIT_STACK, 256UL << 10},
                           {RLIMIT_CORE, RLIM_INFINITY}};
            for (const auto& l : lowered) {
#ifdef TARVIK_TESTS_SANITIZED
                // AddressSanitizer reserves its shadow memory first.
                if (l.resource == RLIMIT_AS || l.resource == RLIMIT_DATA)
                    continue;
#endif
                rlimit limit;
                if (getrlimit(l.resource, &limit) != 0)
                    _exit(125);
                // A soft limit above the hard one would be rejected, so the smaller is taken.
                // RLIM_INFINITY for core files thus means as much as the hard limit allows.
                limit.rlim_cur = std::min(l.soft, limit.rlim_max);
                if (setrlimit(l.resource, &limit) != 0)
                    _exit(125);
            }
            if (setpriority(PRIO_PROCESS, 0, 7) != 0)
                _exit(125);
        }
        // Comes after the limits, so with both options set its nice value of 10 replaces the 7.
        if (options.hostile_scheduling && !set_hostile_scheduling())
            _exit(126);
        // Sets soft and hard limit alike and comes after the hostile limits, so it overrides their
        // 64 descriptors. Zero leaves the limit as it is.
        if (options.nofile_limit != 0) {
            rlimit limit{options.nofile_limit, options.nofile_limit};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                _exit(124);
        }
        // Last before execve, so that even descriptors 0 to 2 or those opened above can be
        // missing. Closing one that is not open does no harm.
        for (int fd : options.close_fds)
            close(fd);
        // execveat would not give argc 0 a path either; execve takes it.
        execve(path.c_str(), args.data(), env.data());
        _exit(123);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    }
    run_result r;
    // As shells report it: a program ended by SIGABRT, signal 6, gives 134.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Read only after the program has ended; what a process it left behind writes later is not in
    // the result.
    r.out = read_all(out_fd);
    r.err = read_all(err_fd);
    close(out_fd);
    close(err_fd);
    return r;
}

// Acts on the calling process and undoes nothing on failure, so it belongs in a child that is
// about to execute or exit. True only if every step worked.
bool set_hostile_scheduling()
{
    // Dumpable again after a switch of user, as the user's own processes
    // are: /proc/self is then theirs to write.
    if (prctl(PR_SET_DUMPABLE, 1) != 0)
        return false;
    bool ok = write_now("/proc/self/oom_score_adj", "1000");
    cpu_set_t first;
    CPU_ZERO(&first);
    CPU_SET(0, &first);
    constexpr int ioprio_who_process = 1;
    // The I/O class sits above 13 bits of priority data: 3 << 13 is the idle class with data 0.
    constexpr long idle_class = 3L << 13;
    // SCHED_BATCH accepts only a static priority of 0.
    sched_param normal{};
    return ok && setpriority(PRIO_PROCESS, 0, 10) == 0 && sched_setaffinity(0, sizeof first, &first) == 0 &&
           syscall(SYS_ioprio_set, ioprio_who_process, 0, idle_class) == 0 &&
           sched_setscheduler(0, SCHED_BATCH, &normal) == 0;
}

// Replaces the signal and descriptor lists instead of adding to them, so a test adds its own
// entries afterwards.
void add_hostile_process(run_options& options)
{
    options.umask = 077;
    options.ignored_signals = {SIGCHLD, SIGTERM};
    options.blocked_signals = {SIGUSR1, SIGTERM};
    options.open_fds = {7};
}

// Lines without their newlines. "a\n\nb\n" gives "a", "" and "b": an empty line counts, the final
// newline starts no further one, and a last line without a newline is kept.
strings lines_of(const std::string& text)
{
    strings lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        lines.push_back(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        pos = nl == std::string::npos ? text.size() : nl + 1;
    }
    return lines;
}

// Counts lines, not occurrences: a line holding the part twice counts once.
std::size_t count_containing(const strings& lines, const std::string& part)
{
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return contains(line, part); }));
}

// Polls without blocking. Success also reaps the child, so a later wait for the same pid finds
// nothing. A waitpid error is never equal to pid and so counts as not yet ended.
bool ended_within(pid_t pid, double seconds, int* status)
{
    int ignored = 0;
    return eventually([&] { return waitpid(pid, status != nullptr ? status : &ignored, WNOHANG) == pid; }, seconds);
}

// Drops all supplementary groups, then the group, then the user, while the right to do so remains.
// After a failure part of the change may already be in effect, so the caller must not carry on as
// if nothing had happened.
bool become(uid_t uid, gid_t gid)
{
    return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
}

// One write call and no O_CREAT, as files under /proc expect: the file must exist and take the
// whole text at once. A short write counts as failure.
bool write_now(const char* path, std::string_view text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    bool done = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        close(fd);
    return done;
}

// mkdtemp replaces the six X in place, so the pattern itself becomes the path returned. The caller
// removes the directory, for instance with remove_tree.
std::string make_temp_dir(const std::string& prefix)
{
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// FTW_DEPTH visits contents before their directory, which must be empty to be removed. FTW_PHYS
// removes a symbolic link itself and does not walk into its target. The first failed removal stops
// the walk, unreported.
void remove_tree(const std::string& path)
{
    auto remove_one = [](const char* p, const struct stat*, int, FTW*) { return remove(p); };
    nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

// A file that cannot be opened reads as empty; callers cannot tell the two apart here.
std::string read_file(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    std::string s = read_all(fd);
    close(fd);
    return s;
}

void write_file(const std::string& path, const std::string& contents, mode_t mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        throw std::runtime_error("cannot write " + path);
    if (write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size()))
        throw std::runtime_error("short write to " + path);
    // The mode given to open is reduced by the umask and ignored for an existing file: 0666 under
    // umask 022 would become 0644. This sets it exactly.
    fchmod(fd, mode);
    close(fd);
}

namespace {

// The keys the recorder writes: one value each, or one line per item.
const struct {
    // Pairs a key with a pointer to the member it fills, so a new key needs only a row here and a
    // field in invocation.
    const char* key;
    std::string invocation::*field;
} single_keys[] = {
    {"program", &invocation::program}, {"cwd", &invocation::cwd},
    {"cwd_id", &invocation::cwd_id},   {"uid", &invocation::uid},
    {"euid", &invocation::euid},       {"umask", &invocation::umask},
    {"fds", &invocation::fds},         {"blocked", &invocation::blocked},
    {"ignored", &invocation::ignored}, {"ids", &invocation::ids},
    {"groups", &invocation::groups},   {"limits", &invocation::limits},
    {"nice", &invocation::nice},       {"session_leader", &invocation::session_leader},
    {"parent_ignored", &invocation::parent_ignored}, {"oom_score_adj", &invocation::oom_score_adj},
    {"cpus", &invocation::cpus},       {"policy", &invocation::policy},
    {"io_priority", &invocation::io_priority}, {"passwd_fd_text", &invocation::passwd_fd_text},
};
const struct {
    const char* key;
    strings invocation::*field;
} list_keys[] = {
    {"arg", &invocation::arguments},
    {"env", &invocation::environment},
    {"arg_id", &invocation::argument_ids},
};

} // namespace

// Collects key=value lines into one invocation until a line "end" completes it. Lines after the
// last "end" are dropped, so a half-written record does not show up. A repeated single key keeps
// its last value, list keys collect in file order, and unknown keys are skipped.
std::vector<invocation> read_record(const std::string& path)
{
    std::vector<invocation> all;
    invocation cur;
    for (const std::string& line : lines_of(read_file(path))) {
        if (line == "end") {
            all.push_back(cur);
            cur = invocation{};
            continue;
        }
        // Only the first '=' separates: "env=PATH=/bin" gives the key "env" and the value
        // "PATH=/bin".
        std::size_t eq = line.find('=');
        std::string key = line.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
        if (const auto* f = std::find_if(std::begin(single_keys), std::end(single_keys),
                                         [&](const auto& k) { return key == k.key; });
            f != std::end(single_keys))
            cur.*f->field = value;
        else if (const auto* l = std::find_if(std::begin(list_keys), std::end(list_keys),
                                              [&](const auto& k) { return key == k.key; });
                 l != std::end(list_keys))
            (cur.*l->field).push_back(value);
    }
    return all;
}

// Only the variable's presence counts; an empty value also turns it on.
bool table_path_run()
{
    return std::getenv("TARVIK_TESTS_TABLE_PATH") != nullptr;
}

// Makes statmount and listmount fail with ENOSYS, as on a kernel that lacks them. The filter
// cannot be removed and passes through fork and execve, so this is called in the child only. False
// where the filter cannot be set or the architecture is not covered.
bool refuse_statmount()
{
#if defined(__x86_64__) || defined(__aarch64__)
#if defined(__x86_64__)
    // System call numbers hold for one architecture only, so the filter compares this first and
    // allows calls made under any other.
    constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#else
    constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#endif
    // The same numbers on both: statmount 457, listmount 458.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 457, 0, 2),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 458, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // Jump counts are relative to the next instruction. Number 457 passes both comparisons and
    // reaches the ENOSYS return; 456 fails the first and 459 exceeds the second, and both land on
    // the final allow.
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    return false;
#endif
}
