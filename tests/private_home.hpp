// SPDX-License-Identifier: MIT
// A fixture for tests that need root: a private mount namespace with a
// fresh tmpfs on /home (and one on /run) for every test, holding set-user-ID
// copies of the program (tmpfs_copy among them), the user nobody's home and
// a victim directory of root's. The machine's own /home and mounts are
// never touched.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>

#include "harness.hpp"

inline const std::string bin_dir = "/home/.bin";
inline const std::string recording = bin_dir + "/tarvik-recording";  // stand-ins for both programs
inline const std::string real = bin_dir + "/tarvik";                 // the real programs
inline const std::string plain = bin_dir + "/tarvik-plain";          // not set-user-ID
inline const std::string broken = bin_dir + "/tarvik-broken";        // programs missing or not executable
// Whose helper really mounts a tmpfs; the one the login tests' module runs.
inline const std::string tmpfs_copy = bin_dir + "/tarvik-tmpfs";
inline const std::string record = "/home/.tarvik-test/record";
inline const std::string crd = "/home/.crd";
inline const std::string home = "/home/nobody";
inline const std::string victim = "/home/victim";
inline const std::string safe_path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// Every variable that the helper, the loader or libmount would read.
extern const strings hostile_environment;

class private_home : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A directory of nobody's.
    void make_dir(const std::string& path);
    // A symbolic link of nobody's, as one they planted.
    void make_link(const std::string& path, const std::string& target);
    // A tmpfs on path that belongs to nobody, as a share mounted for them
    // with uid= and gid= does.
    void mount_share(const std::string& path, const char* source = "t");
    // A complete crd-file for user with the given [MOUNTS] lines.
    void write_crd(const std::string& mount_lines, const std::string& user = "nobody");
    // The crd-file made nobody's own: the installed build (real) reads only
    // its configured file with root's rights, and that is not ours.
    void give_crd_to_nobody();

    run_result as_nobody(const std::string& program, const strings& args, run_options options = {});
    run_result as_root(const std::string& program, const strings& args, run_options options = {});

    // A private /dev with the usual device nodes and a datagram socket at
    // /dev/log, as a log daemon binds it; returns the socket.
    int private_dev_log();
    // Stops listening at /dev/log: later runs find no log daemon and keep
    // no log, as on a system without one. A socket left unread fills after
    // net.unix.max_dgram_qlen datagrams (10), and then syslog(3) blocks for
    // ever and tarvik leaves its work undone: how many lines a login sends
    // depends on the machine (a missing /etc/default/locale adds one).
    void close_dev_log();

    bool mounted = false;
    bool run_mounted = false;
    bool dev_mounted = false;
    int log_fd = -1;
    run_options nobody;
};

// A copy of from at to, root's, with mode: a program as installed.
void install_root(const std::string& from, const std::string& to, mode_t mode);

// Removes the stand-ins' record, if there is one: the next run's alone.
// false when it cannot.
bool clear_record();

// A process of as's that exchanges a and b (RENAME_EXCHANGE) for as long
// as it lives; with own_namespace, from a user and mount namespace of its
// own made first, where no mount pins either name. Its pid once it runs,
// or -1.
pid_t start_exchanging(const run_options& as, const std::string& a, const std::string& b, bool own_namespace);

// The datagrams waiting on a log socket.
strings read_datagrams(int fd);

// Reads a log socket for as long as it lives, so that no sender waits: a
// socket left unread holds only a few datagrams.
struct log_reader {
    explicit log_reader(int socket) : fd(socket) {}
    int fd;
    std::atomic<bool> done{false};
    strings lines;
    // Started last, once the rest is made.
    std::thread thread{[this] {
        while (!done.load()) {
            for (std::string& d : read_datagrams(fd))
                lines.push_back(std::move(d));
            usleep(1000);
        }
        for (std::string& d : read_datagrams(fd))
            lines.push_back(std::move(d));
    }};
    strings stop()
    {
        done = true;
        if (thread.joinable())
            thread.join();
        return lines;
    }
    ~log_reader() { stop(); }
};

// Ends a child process however the test returns.
struct child_guard {
    pid_t pid;
    ~child_guard()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

bool is_mount_root(const std::string& path);

// A field of /proc/PID/status ("Uid", "SigIgn", "PPid"...), or "" when
// there is none or the process is gone.
std::string status_field(pid_t pid, const std::string& name);
// Whether a mount of this source is listed in our mount table.
bool mount_source_listed(const std::string& source);
// "dev:inode" of path, following links; "-" when there is nothing.
std::string file_id(const std::string& path);
// What every start of an outside program must look like, whoever called.
void expect_clean_start(const invocation& i);
