// SPDX-License-Identifier: MIT
// Starting the built program the way a caller would, and reading back what
// the recording stand-ins saw.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using strings = std::vector<std::string>;

struct run_result {
    int status;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

struct run_options {
    bool switch_user = false;  // run as uid/gid, with no supplementary groups
    uid_t uid = 0;
    gid_t gid = 0;
    strings environment;
    std::vector<int> close_fds;  // standard descriptors to start with closed
    unsigned long nofile_limit = 0;  // RLIMIT_NOFILE to start with; 0: unchanged
    std::vector<gid_t> groups;       // supplementary groups when switching user
    // A caller that lowers what a root program relies on: soft limits of
    // file size 4096 and data, address space, CPU time, descriptors and
    // stack, core dumps as large as the hard limit allows, and nice 7.
    bool hostile_limits = false;
    int umask = -1;  // the umask to start with; -1: the runner's
    bool without_statmount = false;  // statmount refused, as table_path_run() does for every run
    std::vector<int> ignored_signals;  // set to SIG_IGN
    std::vector<int> blocked_signals;
    std::vector<int> open_fds;  // left open across exec, each a copy of standard input
    // A pipe at this descriptor (3 or above; -1: none) holding pipe_text,
    // its write end closed.
    int pipe_fd = -1;
    std::string pipe_text;
    // What any user may set for their own processes, set after the switch
    // of user: the OOM killer's first choice (oom_score_adj 1000), nice 10,
    // the first CPU only, idle I/O and the batch scheduling policy.
    bool hostile_scheduling = false;
};

// Sets that for the calling process; false when a setting failed. Safe
// after fork: no allocation.
bool set_hostile_scheduling();

// A caller that fights back: umask 077, SIGCHLD and SIGTERM ignored, SIGUSR1
// and SIGTERM blocked, descriptor 7 left open across exec.
void add_hostile_process(run_options& options);

// argv is passed as it is: argv[0] included, or empty for argc 0.
run_result run_program(const std::string& path, const strings& argv, const run_options& options = {});

// A fresh directory /tmp/<prefix>-XXXXXX, and its removal with all in it.
std::string make_temp_dir(const std::string& prefix);
void remove_tree(const std::string& path);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents, mode_t mode = 0600);

inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The lines of text, without their newlines.
strings lines_of(const std::string& text);
// How many of lines hold part.
std::size_t count_containing(const strings& lines, const std::string& part);

// Waits, a bounded while, for a condition that another process makes true.
template <typename condition>
bool eventually(condition holds, double seconds = 30)
{
    for (int i = 0; i < seconds * 100; ++i) {
        if (holds())
            return true;
        usleep(10000);
    }
    return holds();
}

// Whether pid, a child, ended within seconds; its wait status then in
// *status. A child still running is left so.
bool ended_within(pid_t pid, double seconds, int* status = nullptr);

// For a child, after fork (no allocation): drops every group and takes
// uid and gid, as a process of that user's.
bool become(uid_t uid, gid_t gid);
// For a child, after fork: writes text whole into path ("/proc/self/...",
// a cgroup's file), which must exist.
bool write_now(const char* path, std::string_view text);

// Whether this test run takes the path of a kernel without statmount
// (TARVIK_TESTS_TABLE_PATH set, as a second run of the same tests does):
// every program started then finds statmount and listmount refused.
bool table_path_run();
// Installs a filter on this process and its children under which
// statmount and listmount fail with ENOSYS, as before Linux 6.8 or under a
// container's filter. False if it cannot, or on a machine the filter was
// not written for.
bool refuse_statmount();

// Starts path with argv (argv[0] included) and env, after setup has run in
// the child: false from it ends the child with 120 before the exec. The
// child keeps the test's descriptors unless setup moves them. Its pid, or
// -1.
template <typename setup_fn>
pid_t start_program(const std::string& path, const strings& argv, const strings& env, setup_fn setup)
{
    // Made before the fork: a child of a process with threads must not
    // allocate.
    std::vector<char*> args, vars;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env)
        vars.push_back(const_cast<char*>(e.c_str()));
    vars.push_back(nullptr);
    const bool table_path = table_path_run();
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    if ((table_path && !refuse_statmount()) || !setup())
        _exit(120);
    execve(path.c_str(), args.data(), vars.data());
    _exit(127);
}

// One start of a stand-in, as it recorded itself.
struct invocation {
    std::string program;
    strings arguments;  // after the program's own name
    strings environment;
    strings argument_ids;  // "dev:inode" of each argument taken as a path, or "-"
    std::string cwd, cwd_id, uid, euid, umask, fds, blocked, ignored;
    std::string ids, groups, limits, nice, session_leader, parent_ignored;
    std::string passwd_fd_text;  // what the descriptor PASSWD_FD named held
    std::string oom_score_adj, cpus, policy, io_priority;  // cpus as /proc's Cpus_allowed_list
};

std::vector<invocation> read_record(const std::string& path);
