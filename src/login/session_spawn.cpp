// SPDX-License-Identifier: MIT
#include "login/session_spawn.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/sched.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <new>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "system/io.hpp"

namespace {

// Each child's own stack: they share the host's memory, so neither may run
// on the host thread's stack, which the host returns to.
constexpr std::size_t child_stack_size = 64 * 1024;
// The program's argument and environment strings, copied.
constexpr std::size_t strings_size = 8 * 1024;
constexpr std::size_t vector_max = 16;

// All that the children read or write, in the mapping that is theirs: a
// child the host can no longer account for (its middle process killed
// while the program was still being prepared) touches nothing of the
// host's, since the host then leaves the mapping as it is.
struct spawn_context {
    session_spawn request;
    char* argv[vector_max];
    char* envp[vector_max];
    char strings[strings_size];
    char* program_stack;  // its lowest byte; child_stack_size long
    int program_pidfd;
    long started;         // the program's pid, or -errno of its clone
    int ns_error;
    bool prepare_failed;
    bool exec_failed;
    int exec_error;
};

// Copies a null-terminated vector and its strings into the context; false
// if they do not fit.
bool copy_vector(char* const* from, char** to, char* strings, std::size_t* used)
{
    std::size_t n = 0;
    for (; from[n] != nullptr; ++n) {
        const std::size_t length = std::strlen(from[n]) + 1;
        if (n + 1 >= vector_max || *used + length > strings_size)
            return false;
        to[n] = static_cast<char*>(std::memcpy(strings + *used, from[n], length));
        *used += length;
    }
    to[n] = nullptr;
    return true;
}

#if defined(__x86_64__)
// clone3 with a function to run on the new stack, as the C library has no
// call for it: in the child, the stack is the new one, so the function is
// called from here and its result ends the child. Only rax, rcx and r11 do
// not survive the system call. Returns the child's pid, or -errno.
extern "C" long tarvik_clone3_run(clone_args* args, std::size_t size, int (*fn)(void*), void* arg);
asm(R"(
    .text
    .p2align 4
    .type tarvik_clone3_run, @function
tarvik_clone3_run:
    .cfi_startproc
    movq %rdx, %r8
    movq %rcx, %r9
    movl $435, %eax
    syscall
    testq %rax, %rax
    jz 1f
    ret
1:
    .cfi_undefined rip
    xorl %ebp, %ebp
    movq %r9, %rdi
    callq *%r8
    movl %eax, %edi
    movl $60, %eax
    syscall
    hlt
    .cfi_endproc
    .size tarvik_clone3_run, .-tarvik_clone3_run
)");
#endif

// The program's process: born root, in a session of its own, sharing the
// host's memory but nothing else, while the host thread and the middle
// process wait for its exec. Until then no allocation and no lock (another
// host thread may hold one), and only what the context holds.
int start_program(void* argument)
{
    auto* c = static_cast<spawn_context*>(argument);
    const session_spawn& r = c->request;
    // Into the mount namespace the session opened in, where its shares are
    // mounted and which its record names; one that cannot be entered is
    // reported, and the work goes on here.
    if (r.enter_ns >= 0 && syscall(SYS_setns, r.enter_ns, CLONE_NEWNS) != 0)
        c->ns_error = errno;
    // su blocks most signals and login ignores SIGINT; both survive exec.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &dfl, nullptr);
    // The host's descriptors are only marked, its standard ones too, and
    // the exec closes them once we no longer share the host's memory: a
    // close waits for the file's server (a FUSE one of a user's that never
    // answers: su's standard error is the user's choice), and the host
    // would wait with us, with no bound. So nothing is put at 0, 1 or 2
    // here, which would close what is there: the output's pipe and the
    // login password's stay at their own numbers, unmarked in our table
    // only. A kernel before 5.11 cannot mark a range: the standard ones are
    // marked one by one, the others closed here.
    const int kept[2] = {std::min(r.out_fd, r.password_fd), std::max(r.out_fd, r.password_fd)};
    bool ready = syscall(SYS_close_range, 0U, ~0U, CLOSE_RANGE_CLOEXEC) == 0;
    if (!ready && errno == EINVAL) {
        ready = true;
        for (int fd = 0; fd <= 2; ++fd)
            ready = ready && (fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 || errno == EBADF);
        unsigned from = 3;
        for (int fd : kept) {
            if (fd < 3)
                continue;
            ready = ready && (static_cast<unsigned>(fd) == from ||
                              syscall(SYS_close_range, from, static_cast<unsigned>(fd) - 1, 0U) == 0);
            from = static_cast<unsigned>(fd) + 1;
        }
        ready = ready && syscall(SYS_close_range, from, ~0U, 0U) == 0;
    }
    for (int fd : kept)
        ready = ready && (fd < 3 || fcntl(fd, F_SETFD, 0) == 0);
    if (!ready || r.out_fd < 3 || chdir("/") != 0) {
        c->prepare_failed = true;
        return 126;
    }
    umask(022);
    // The mask last: from here a signal runs no handler of the host's.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(c->argv[0], c->argv, c->envp);
    c->exec_error = errno;
    c->exec_failed = true;
    return 127;
}

// The middle process: shares the host's memory and descriptor table, with
// every signal blocked. Root in full first, by raw system calls (the C
// library's would signal the host's threads): su runs PAM with the
// invoking user as real uid, who could otherwise signal or stop the
// program while it holds a lock. Then a session of its own, which the
// program inherits without leading it, so that no terminal it opens
// becomes its controlling one, and the login's terminal can neither stop
// nor signal it. It starts the program, which shares memory too, on its
// own stack, and ends once the program has executed; the program's pidfd
// lands in the table it shares with the host.
int start_middle(void* argument)
{
    auto* c = static_cast<spawn_context*>(argument);
    if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setresgid, 0, 0, 0) != 0 ||
        syscall(SYS_setresuid, 0, 0, 0) != 0 || syscall(SYS_setsid) < 0) {
        c->started = -errno;
        c->prepare_failed = true;
        return 0;
    }
    int pid = clone(start_program, c->program_stack + child_stack_size, CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD,
                    c, &c->program_pidfd);
    c->started = pid < 0 ? -errno : pid;
    return 0;
}

// Starts the middle process with exit signal 0: the host is never told of
// it, and only a wait with __WALL reaps it. Into the cgroup where the
// kernel allows (a cgroup namespace's root with controllers enabled takes
// no process), by clone3 where there is one; else by clone, and the
// program leaves the host's cgroup itself. The host thread sleeps until the
// middle process ends. Returns its pid, or -errno.
long clone_middle(spawn_context* c, char* stack_top)
{
    const int cgroup_fd = c->request.cgroup_fd;
#if defined(__x86_64__)
    clone_args args;
    std::memset(&args, 0, sizeof args);
    args.flags = CLONE_VM | CLONE_VFORK | CLONE_FILES | (cgroup_fd >= 0 ? CLONE_INTO_CGROUP : 0);
    args.exit_signal = 0;
    args.stack = reinterpret_cast<std::uint64_t>(stack_top - child_stack_size);
    args.stack_size = child_stack_size;
    args.cgroup = cgroup_fd >= 0 ? static_cast<std::uint64_t>(cgroup_fd) : 0;
    long pid = tarvik_clone3_run(&args, sizeof args, start_middle, c);
    if (pid < 0 && pid != -ENOSYS && cgroup_fd >= 0) {
        args.flags &= ~static_cast<std::uint64_t>(CLONE_INTO_CGROUP);
        args.cgroup = 0;
        pid = tarvik_clone3_run(&args, sizeof args, start_middle, c);
    }
    // A filter that refuses clone3 (older container runtimes answer EPERM)
    // leaves clone.
    if (pid >= 0 || (pid != -ENOSYS && pid != -EPERM))
        return pid;
#else
    (void)cgroup_fd;
#endif
    int started = clone(start_middle, stack_top, CLONE_VM | CLONE_VFORK | CLONE_FILES, c);
    return started < 0 ? -errno : started;
}

} // namespace

spawned_session spawn_session_program(const session_spawn& request)
{
    spawned_session result;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t context_size = (sizeof(spawn_context) + page - 1) / page * page;
    // [guard][middle's stack][guard][program's stack][context]: an overflow
    // faults.
    const std::size_t size = 2 * (page + child_stack_size) + context_size;
    void* region = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (region == MAP_FAILED) {
        result.error = errno;
        return result;
    }
    char* base = static_cast<char*>(region);
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's marks of an earlier start's program frame,
    // which never returned (it executed), stay on these addresses once they
    // are mapped again: a fresh mapping holds nothing of it.
    __asan_unpoison_memory_region(region, size);
#endif
    auto* c = new (base + size - context_size) spawn_context{};
    c->request = request;
    c->program_stack = base + 2 * page + child_stack_size;
    c->program_pidfd = -1;
    std::size_t used = 0;
    if (!copy_vector(request.argv, c->argv, c->strings, &used) || !copy_vector(request.envp, c->envp, c->strings, &used)) {
        munmap(region, size);
        result.error = E2BIG;
        return result;
    }
    if (mprotect(base, page, PROT_NONE) != 0 || mprotect(base + page + child_stack_size, page, PROT_NONE) != 0) {
        result.error = errno;
        munmap(region, size);
        return result;
    }
    const long middle = clone_middle(c, base + page + child_stack_size);
    if (middle < 0) {
        result.error = static_cast<int>(-middle);
        munmap(region, size);
        return result;
    }
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    const int waited = retry_on_eintr([&] { return waitid(P_PID, static_cast<id_t>(middle), &info, WEXITED | __WALL); });
    // A middle process that ended by its own return leaves a program that
    // has executed or ended: the mapping is nobody's any more. One killed
    // (by a kill of its cgroup) may leave the program still being prepared
    // on it: the mapping is left as it is, and that program to itself.
    const bool returned = waited == 0 && info.si_code == CLD_EXITED;
    result.ns_error = returned ? c->ns_error : 0;
    result.prepared = !c->prepare_failed;
    if (!returned || c->started <= 0) {
        // No pidfd is closed here: a clone that failed, or a middle process
        // killed inside it, leaves a number the kernel wrote but never
        // installed, which another host thread may hold by now. A program
        // started by a killed middle process keeps its pidfd in the host.
        result.error = !returned ? ECHILD : static_cast<int>(-c->started);
        if (returned)
            munmap(region, size);
        return result;
    }
    result.pidfd = c->program_pidfd;
    result.executed = !c->prepare_failed && !c->exec_failed;
    result.error = c->exec_error;
    munmap(region, size);
    return result;
}
