// SPDX-License-Identifier: MIT
// The login tests' fixture: real libpam in the private namespace of
// private_home, with /etc/pam.d and /etc/passwd of the test's own bound over
// the machine's there, the common stacks as the real pam-auth-update writes
// them with tarvik's profile enabled, and a PAM application of the tests'
// own (tests/pam_host.cpp) driven a command at a time.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstddef>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/close_range.h>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <initializer_list>
#include <memory>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "fuse_server.hpp"
#include "private_home.hpp"

inline const std::string pam_dir = "/home/.pam.d";
inline const std::string pam_root = "/home/.root";
inline const std::string records_dir = "/run/tarvik";
inline const std::string skip_file = "/home/.tarvik-test/non-login-services";
inline const std::string probe_record = "/home/.tarvik-test/preloaded";
inline const std::string module_line = "session optional " LOGIN_MODULE;
inline const std::string permit_line = "session required pam_permit.so";

// Mounts whose mount point is path, stacked ones counted apart.
inline int mounts_on(const std::string& path)
{
    int n = 0;
    for (const std::string& line : lines_of(read_file("/proc/self/mountinfo"))) {
        // id parent major:minor root mount-point ...
        std::size_t start = 0;
        for (int field = 0; field < 4 && start != std::string::npos; ++field) {
            start = line.find(' ', start);
            if (start != std::string::npos)
                ++start;
        }
        if (start != std::string::npos && line.compare(start, line.find(' ', start) - start, path) == 0)
            ++n;
    }
    return n;
}

// The other users' records are healed at most once a minute, in the
// background of a login or logout: due again at the next one.
inline const std::string heal_stamp = records_dir + "/.heal";

inline void make_heal_due()
{
    const timespec epoch[2] = {{0, 0}, {0, 0}};
    utimensat(AT_FDCWD, heal_stamp.c_str(), epoch, 0);
}

// Whether no heal runs (its stamp's lock is free), waited for a while.
inline bool heal_ended(int seconds = 30)
{
    return eventually(
        [] {
            int fd = open(heal_stamp.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return true;
            bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
            close(fd);
            return free;
        },
        seconds);
}

// When the heal last started.
inline timespec heal_started()
{
    struct stat st{};
    stat(heal_stamp.c_str(), &st);
    return st.st_mtim;
}

// One PAM application with one handle, driven a command at a time.
struct pam_host {
    pid_t pid = -1;
    int to = -1;
    int from = -1;
    std::string buffered;

    // Every line it printed up to and including the answer that begins
    // with word; "" if it ended or stayed silent for a minute.
    std::string ask(const std::string& command, const std::string& word)
    {
        std::string line = command + "\n";
        if (write(to, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return "";
        return answer(word);
    }

    std::string answer(const std::string& word)
    {
        for (;;) {
            std::size_t at = 0;
            while (at < buffered.size()) {
                std::size_t nl = buffered.find('\n', at);
                if (nl == std::string::npos)
                    break;
                if (buffered.compare(at, word.size(), word) == 0) {
                    std::string out = buffered.substr(0, nl + 1);
                    buffered.erase(0, nl + 1);
                    return out;
                }
                at = nl + 1;
            }
            pollfd p{from, POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0)
                return "";
            char chunk[4096];
            ssize_t n = read(from, chunk, sizeof chunk);
            if (n <= 0)
                return "";
            buffered.append(chunk, static_cast<std::size_t>(n));
        }
    }

    std::string open_session(const std::string& flags = "") { return ask("open" + flags, "open "); }
    std::string close_session(const std::string& flags = "") { return ask("close" + flags, "close "); }

    // As a client that disconnects: the application ends.
    void quit()
    {
        close(to);
        to = -1;
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

    void kill_now()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

    ~pam_host()
    {
        if (to >= 0)
            close(to);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        if (from >= 0)
            close(from);
    }
};

// The answer's return code: "open 0" is PAM_SUCCESS.
inline bool succeeded(const std::string& answer)
{
    return contains(answer, "open 0\n") || contains(answer, "close 0\n");
}

struct host_options {
    strings flags;            // pam_host's own options
    bool as_su = false;       // real uid daemon's, effective root, as su runs PAM
    bool new_namespace = false;  // in a mount namespace of its own
    bool small_limits = false;   // soft file size 0 and CPU limits, as a user sets them before su
    std::string cgroup;          // a cgroup v2 directory to start in
    bool first_for_the_oom_killer = false;  // oom_score_adj 1000, as any user may set their own
    bool without_clone3 = false;  // clone3 answers ENOSYS, as on an older kernel or under a filter
    int descriptor_at_3 = -1;  // a descriptor the host holds as its 3
    int standard_error = -1;   // the host's 2, as the user who starts su chooses it
    bool without_audit = false;  // no audit socket, as on a kernel without audit: libpam then writes no record
    bool without_close_range_marks = false;  // close_range cannot mark, as before Linux 5.11
    // A child subreaper, as a user can make su: the attribute survives the
    // exec of a set-user-ID program. The host never waits for a child.
    bool subreaper = false;
};

// Installs a filter on this process and its children: the machine's own
// calls go through body, which falls through to allow; others are allowed.
// False if it cannot be set, or on a machine the filters were not written
// for.
inline bool install_filter(std::initializer_list<sock_filter> body)
{
#if defined(__x86_64__)
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    filter.insert(filter.end(), body);
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    (void)body;
    return false;
#endif
}

// clone3 fails with ENOSYS, as on an older kernel or under a filter.
inline bool refuse_clone3()
{
#if defined(__x86_64__)
    return install_filter({
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
    });
#else
    return true;  // the module uses no clone3 here
#endif
}

// An audit socket fails as a kernel without audit answers.
inline bool refuse_audit()
{
    return install_filter({
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NETLINK_AUDIT, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPROTONOSUPPORT),
    });
}

// close_range cannot mark a range close-on-exec, as a kernel before 5.11
// answers.
inline bool refuse_close_range_marks()
{
    return install_filter({
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLOSE_RANGE_CLOEXEC, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
    });
}

class login : public private_home {
protected:
    void SetUp() override
    {
        private_home::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const passwd* pw = getpwnam("daemon");
        ASSERT_NE(pw, nullptr);
        daemon_uid = pw->pw_uid;
        daemon_gid = pw->pw_gid;

        // nobody's home is /nonexistent in the machine's user database;
        // pam_env reads ~/.pam_environment from the one in the private
        // /home instead.
        std::string passwd_text;
        for (const std::string& line : lines_of(read_file("/etc/passwd"))) {
            if (line.rfind("nobody:", 0) == 0)
                passwd_text += "nobody:x:65534:65534:nobody:/home/nobody:/usr/sbin/nologin\n";
            else
                passwd_text += line + "\n";
        }
        write_file("/home/.passwd", passwd_text, 0644);
        ASSERT_EQ(mount("/home/.passwd", "/etc/passwd", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        mounted_outside_home.push_back("/etc/passwd");

        // The common stacks as the real pam-auth-update writes them, with
        // Debian's unix and systemd profiles and ours enabled.
        ASSERT_NO_FATAL_FAILURE(make_pam_root({"unix", "systemd"}));
        run_result r = pam_auth_update({"--enable", "tarvik"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_EQ(mkdir(pam_dir.c_str(), 0755), 0);
        copy_common_stacks();
        for (const char* service : {"sshd", "login", "sudo", "sudo-i", "cron", "systemd-user"})
            write_service(service, debian_session_lines(service));
        ASSERT_EQ(mount(pam_dir.c_str(), "/etc/pam.d", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        mounted_outside_home.push_back("/etc/pam.d");
    }

    void TearDown() override
    {
        hosts.clear();
        EXPECT_TRUE(heal_ended()) << "a heal still runs";
        // A helper that outlived its login's wait ends within seconds.
        eventually([] { return access("/home/.tarvik-test/slow.pid", F_OK) != 0 || mounts_on(home + "/slow") > 0; });
        for (auto it = mounted_outside_home.rbegin(); it != mounted_outside_home.rend(); ++it)
            EXPECT_EQ(umount2(it->c_str(), MNT_DETACH), 0) << *it << ": " << std::strerror(errno);
        private_home::TearDown();
    }

    // The common stacks that pam-auth-update wrote below pam_root, as the
    // test's /etc/pam.d holds them.
    static void copy_common_stacks()
    {
        for (const char* stack : {"common-auth", "common-account", "common-session", "common-session-noninteractive",
                                  "common-password"})
            write_file(pam_dir + "/" + stack, read_file(pam_root + "/etc/pam.d/" + stack), 0644);
    }

    // The session lines of one of Debian's service files, behind an auth
    // and account stack that lets everyone in.
    static strings debian_session_lines(const std::string& service)
    {
        strings lines;
        for (const std::string& line : lines_of(read_file(std::string(PAM_STACKS) + "/" + service))) {
            if (line.rfind("session", 0) == 0 || line.rfind("@include common-session", 0) == 0)
                lines.push_back(line);
        }
        return lines;
    }

    // What a login that met a host's descriptor on a hung file system (fd,
    // of server) must have done: answered within its bound while the server
    // still hung, saying so; and, once the server is gone, mounted the share
    // on home/m in the program's own time.
    void expect_login_bounded_by_hung_file(fuse_server& server, int fd, const std::string& said)
    {
        const bool answered_while_hung = !server.given_up;
        EXPECT_TRUE(answered_while_hung) << "the login waited for the file system";
        EXPECT_TRUE(contains(said, "mounting for nobody still runs after 2 s")) << said;
        server.end();
        close(fd);
        EXPECT_TRUE(eventually([&] { return mounts_on(home + "/m") == 1; })) << said;
    }

    static void write_service(const std::string& name, const strings& session)
    {
        std::string text = "auth required pam_permit.so\naccount required pam_permit.so\n";
        for (const std::string& line : session)
            text += line + "\n";
        write_file(pam_dir + "/" + name, text, 0644);
    }

    // A system of its own below pam_root for pam-auth-update: the machine's
    // profiles named, and ours as installed.
    void make_pam_root(const strings& profiles)
    {
        for (const std::string& dir : {pam_root, pam_root + "/usr", pam_root + "/usr/share",
                                       pam_root + "/usr/share/pam-configs", pam_root + "/etc", pam_root + "/etc/pam.d",
                                       pam_root + "/var", pam_root + "/var/lib", pam_root + "/var/lib/pam",
                                       std::string("/home/.debconf")})
            ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
        for (const std::string& profile : profiles)
            write_file(pam_root + "/usr/share/pam-configs/" + profile,
                       read_file("/usr/share/pam-configs/" + profile), 0644);
        write_file(pam_root + "/usr/share/pam-configs/tarvik", read_file(LOGIN_PROFILE), 0644);
        write_file(pam_root + "/usr/share/pam-configs/tarvik-login-password", read_file(LOGIN_PASSWORD_PROFILE), 0644);
        // Its debconf database is private too; the machine's is out of reach.
        write_file("/home/.debconf.conf",
                   "Config: configdb\nTemplates: templatedb\n\nName: configdb\nDriver: File\n"
                   "Filename: /home/.debconf/config.dat\n\nName: templatedb\nDriver: File\n"
                   "Filename: /home/.debconf/templates.dat\n",
                   0644);
        ASSERT_EQ(mount("tarvik-test-debconf", "/var/cache/debconf", "tmpfs", MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
        mounted_outside_home.push_back("/var/cache/debconf");
        run_result r = pam_auth_update({"--force", "--package"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    static run_result pam_auth_update(const strings& args)
    {
        strings argv{"pam-auth-update", "--root", pam_root};
        argv.insert(argv.end(), args.begin(), args.end());
        run_options options;
        options.environment = {safe_path, "DEBIAN_FRONTEND=noninteractive", "DEBCONF_SYSTEMRC=/home/.debconf.conf"};
        return run_program("/usr/sbin/pam-auth-update", argv, options);
    }

    pam_host& start(const std::string& service, const std::string& user, const host_options& options = {})
    {
        hosts.push_back(std::make_unique<pam_host>());
        pam_host& host = *hosts.back();
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return host;
        strings argv;
        if (options.as_su)
            argv = {SU_LAUNCHER, std::to_string(daemon_uid), std::to_string(daemon_gid)};
        argv.insert(argv.end(), {PAM_HOST, service, user});
        argv.insert(argv.end(), options.flags.begin(), options.flags.end());
        const std::string procs = options.cgroup + "/cgroup.procs";
        pid_t pid = start_program(argv[0], argv, {safe_path}, [&] {
            const rlimit none{0, RLIM_INFINITY};
            const rlimit second{1, RLIM_INFINITY};
            return dup2(in[0], 0) >= 0 && dup2(out[1], 1) >= 0 &&
                   (options.descriptor_at_3 < 0 || dup2(options.descriptor_at_3, 3) == 3) &&
                   (options.standard_error < 0 || dup2(options.standard_error, 2) == 2) &&
                   (options.cgroup.empty() || write_now(procs.c_str(), "0")) &&
                   (!options.without_clone3 || refuse_clone3()) &&
                   (!options.without_audit || refuse_audit()) &&
                   (!options.without_close_range_marks || refuse_close_range_marks()) &&
                   (!options.subreaper || prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0) &&
                   (!options.first_for_the_oom_killer || write_now("/proc/self/oom_score_adj", "1000")) &&
                   (!options.small_limits ||
                    (setrlimit(RLIMIT_FSIZE, &none) == 0 && setrlimit(RLIMIT_CPU, &second) == 0)) &&
                   (!options.new_namespace ||
                    (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0));
        });
        close(in[0]);
        close(out[1]);
        host.pid = pid;
        host.to = in[1];
        host.from = out[0];
        EXPECT_NE(host.answer("ready"), "") << "the PAM application did not start";
        return host;
    }

    // open and close in one go, as a short login would.
    std::string login_once(const std::string& service, const std::string& user, const host_options& options = {})
    {
        pam_host& host = start(service, user, options);
        std::string said = host.open_session();
        said += host.close_session();
        return said;
    }

    std::vector<std::unique_ptr<pam_host>> hosts;
    strings mounted_outside_home;
    uid_t daemon_uid = 0;
    gid_t daemon_gid = 0;
};
