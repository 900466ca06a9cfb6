// SPDX-License-Identifier: MIT
#include "system/root_identity.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "system/io.hpp"
#include "system/root_owned.hpp"
#include "system/unique_fd.hpp"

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

int reset_limits()
{
    // A small file size limit would make the helper cut the files it
    // writes (the mount table of old), a CPU limit end the run halfway
    // through another user's records; a core dump would hold the password.
    int first = 0;
    auto note = [&first](int error) {
        if (first == 0)
            first = error;
    };
    for (int resource : {RLIMIT_FSIZE, RLIMIT_CPU, RLIMIT_DATA, RLIMIT_AS})
        note(raise_limit(resource, RLIM_INFINITY));
    note(raise_limit(RLIMIT_NOFILE, usual_open_files));
    note(raise_limit(RLIMIT_STACK, usual_stack));
    rlimit no_core{0, 0};
    if (setrlimit(RLIMIT_CORE, &no_core) != 0)
        note(errno);
    return first;
}

bool write_oom_score(int fd, int score)
{
    const std::string text = std::to_string(score);
    return pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

// A user may make their processes the OOM killer's first choice: killed
// halfway, root's run leaves another user's records or a share behind.
// Without CAP_SYS_RESOURCE no score goes below the floor a privileged
// process set (systemd's for the user's manager): as low as that allows.
int reset_oom_score()
{
    const unique_fd owned(open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC));
    const int fd = owned.get();
    if (fd < 0)
        return errno;
    int error = write_oom_score(fd, 0) ? 0 : errno;
    if (error == EACCES) {
        // The floor lies in (0, 1000]: the lowest score the kernel takes.
        int refused = 0, taken = 1000;
        while (taken - refused > 1) {
            int middle = refused + (taken - refused) / 2;
            (write_oom_score(fd, middle) ? taken : refused) = middle;
        }
        error = write_oom_score(fd, taken) ? 0 : errno;
    }
    return error;
}

// Every CPU there is: a caller's affinity to one busy CPU would slow root's
// run, holding the user's lock, for their own processes to race it. The
// kernel keeps to the CPUs our cgroup allows.
int reset_affinity()
{
    const int count = std::max(get_nprocs_conf(), CPU_SETSIZE);
    cpu_set_t* all = CPU_ALLOC(count);
    if (all == nullptr)
        return ENOMEM;
    const std::size_t size = CPU_ALLOC_SIZE(count);
    CPU_ZERO_S(size, all);
    for (int cpu = 0; cpu < count; ++cpu)
        CPU_SET_S(cpu, size, all);
    int error = sched_setaffinity(0, size, all) == 0 ? 0 : errno;
    CPU_FREE(all);
    return error;
}

int reset_priorities()
{
    // An idle or batch policy, nice or idle I/O, like the affinity, would
    // slow root's run only for the caller's own processes to race it.
    if (setpriority(PRIO_PROCESS, 0, 0) != 0)
        return errno;
    sched_param normal{};
    if (sched_setscheduler(0, SCHED_OTHER, &normal) != 0)
        return errno;
    // A kernel without a block layer has no I/O priorities to reset.
    constexpr int ioprio_who_process = 1;
    if (syscall(SYS_ioprio_set, ioprio_who_process, 0, 0) != 0 && errno != ENOSYS)
        return errno;
    return 0;
}

// Whether /proc/self/cgroup puts this process in the root of the v2
// hierarchy ("0::/"): a move there would change nothing and still cost a
// wait for every CPU (the kernel's lock of all thread groups), milliseconds
// a login would pay each time.
bool in_root_cgroup()
{
    const unique_fd fd(open("/proc/self/cgroup", O_RDONLY | O_CLOEXEC));
    std::string text;
    if (fd.get() < 0 || !read_all(fd.get(), &text, 65536))
        return false;
    return text.rfind("0::/\n", 0) == 0 || text.find("\n0::/\n") != std::string::npos;
}

} // namespace

int open_cgroup2_root()
{
    for (const char* path : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
        unique_fd fd(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0)
            continue;
        struct statfs fs;
        struct stat st;
        if (fstatfs(fd.get(), &fs) == 0 && fs.f_type == CGROUP2_SUPER_MAGIC && fstat(fd.get(), &st) == 0 &&
            is_roots_unwritable(st))
            return fd.release();
    }
    return -1;
}

int take_root_identity()
{
    if (geteuid() != 0)
        return 0;
    if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0)
        return errno;
    return 0;
}

int leave_callers_cgroup()
{
    if (in_root_cgroup())
        return 0;
    unique_fd root(open_cgroup2_root());
    if (root.get() < 0)
        return ENOENT;
    const unique_fd fd(openat(root.get(), "cgroup.procs", O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    int error = fd.get() < 0 ? errno : 0;
    root.reset();
    if (fd.get() >= 0) {
        const std::string pid = std::to_string(getpid());
        if (write(fd.get(), pid.data(), pid.size()) != static_cast<ssize_t>(pid.size()))
            error = errno;
    }
    return error;
}

int reset_root_process()
{
    int first = 0;
    for (int error : {reset_limits(), reset_priorities(), reset_affinity(), reset_oom_score()}) {
        if (first == 0)
            first = error;
    }
    return first;
}
