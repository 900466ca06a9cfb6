// SPDX-License-Identifier: MIT
#include "private_home.hpp"

#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

// Gives each test a throwaway system to act on and probes to judge what ran there. Setup mounts
// fresh file systems over /home and /run, looks up nobody's ids and installs the program copies;
// the helpers for directories, links, shares and the crd-file depend on that having happened. Runs
// as nobody or as root meet in one function that fixes argv[0]. Teardown unmounts by flag, so a
// setup that stopped halfway still unwinds.
const strings hostile_environment = {
    "PASSWD=from-the-caller", "PASSWD_FILE=/etc/shadow", "PASSWD_FD=0", "USER=root",
    "LOGNAME=root",           "LD_PRELOAD=/nonexistent/evil.so", "LD_LIBRARY_PATH=/tmp",
    "PATH=/tmp/evil",         "LIBMOUNT_FSTAB=/tmp/fstab",      "LIBMOUNT_MTAB=/tmp/mtab",
    "LIBMOUNT_DEBUG=all",     "IFS=/",
};

void install_root(const std::string& from, const std::string& to, mode_t mode)
{
    write_file(to, read_file(from), 0700);
    ASSERT_EQ(chown(to.c_str(), 0, 0), 0);
    // Comes after chown, because Linux clears the set-user-ID bit of an executable when its owner
    // is changed, even by root: 04755 set earlier would end as 0755.
    ASSERT_EQ(chmod(to.c_str(), mode), 0);
}

bool clear_record()
{
    return unlink(record.c_str()) == 0 || errno == ENOENT;
}

// Forks a child that reports over a pipe once its identity and namespaces are in place, so a
// returned pid means the exchanging is about to begin or has begun. The child never ends by
// itself: the caller must kill and reap it, as child_guard does.
pid_t start_exchanging(const run_options& as, const std::string& a, const std::string& b, bool own_namespace)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        // The user is switched first, so the new user namespace belongs to that user; creating it
        // together with the mount namespace is what lets an unprivileged process have the latter.
        if (!become(as.uid, as.gid) || (own_namespace && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ||
            write(ready[1], "r", 1) != 1)
            _exit(1);
        // Results are ignored: a failed exchange is simply tried again, and two successful ones
        // restore the starting state.
        for (;;)
            renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    }
    // With the parent's write end open, read would wait for ever on a child that exited before
    // writing; closed, it returns 0 and the start counts as failed.
    close(ready[1]);
    char c = 0;
    bool runs = pid > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
    if (!runs && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return runs ? pid : -1;
}

namespace {

run_result run_as_tarvik(const std::string& program, const strings& args, const run_options& options)
{
    strings argv{"tarvik"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(program, argv, options);
}

} // namespace

void private_home::SetUp()
{
    // A skipped test still reaches TearDown, where the unset flags and log_fd of -1 leave nothing
    // to undo.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: set-user-ID copies, mounts and a private /home";
    // Static, since the namespace belongs to the process and outlives one test: later tests in the
    // same process reuse it.
    static bool isolated = false;
    if (!isolated) {
        ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        // A new mount namespace still shares propagation with the old one; without this, the
        // mounts below could appear on the machine itself.
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        isolated = true;
    }
    ASSERT_EQ(mount("tarvik-test-home", "/home", "tmpfs", 0, "mode=755"), 0) << std::strerror(errno);
    mounted = true;
    // tarvik keeps the lock of each user's mounts below /run: a private one.
    ASSERT_EQ(mount("tarvik-test-run", "/run", "tmpfs", 0, "mode=755"), 0) << std::strerror(errno);
    run_mounted = true;

    const passwd* pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    nobody.switch_user = true;
    nobody.uid = pw->pw_uid;
    nobody.gid = pw->pw_gid;

    ASSERT_EQ(mkdir(bin_dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir("/home/.tarvik-test", 0755), 0);
    ASSERT_EQ(mkdir(victim.c_str(), 0755), 0);
    // Needs nobody's ids from above, as make_dir hands the directory to them.
    make_dir(home);
    install_root(TARVIK_RECORDING_BIN, recording, 04755);
    install_root(TARVIK_BIN, real, 04755);
    install_root(TARVIK_BIN, plain, 0755);
    install_root(TARVIK_BROKEN_BIN, broken, 04755);
    install_root(TARVIK_TMPFS_BIN, tmpfs_copy, 04755);
}

void private_home::TearDown()
{
    if (log_fd >= 0)
        close(log_fd);
    // The flags are set right after each mount succeeds. EXPECT rather than ASSERT here lets the
    // remaining unmounts run after a failure.
    if (dev_mounted) {
        EXPECT_EQ(umount2("/dev", MNT_DETACH), 0) << std::strerror(errno);
    }
    if (run_mounted) {
        EXPECT_EQ(umount2("/run", MNT_DETACH), 0) << std::strerror(errno);
    }
    // Detaching /home takes every mount made below it along.
    if (mounted) {
        ASSERT_EQ(umount2("/home", MNT_DETACH), 0) << std::strerror(errno);
    }
}

// Reports failures with ADD_FAILURE and -1, since ASSERT macros cannot return a value. The fixture
// keeps ownership of the socket: close_dev_log or TearDown closes it.
int private_home::private_dev_log()
{
    if (mount("tarvik-test-dev", "/dev", "tmpfs", 0, "mode=755") != 0) {
        ADD_FAILURE() << "mount /dev: " << std::strerror(errno);
        return -1;
    }
    dev_mounted = true;
    const struct {
        const char* name;
        unsigned major, minor;
    } nodes[] = {{"null", 1, 3}, {"zero", 1, 5}, {"full", 1, 7}, {"random", 1, 8}, {"urandom", 1, 9}, {"tty", 5, 0}, {"fuse", 10, 229}};
    for (const auto& n : nodes) {
        std::string path = std::string("/dev/") + n.name;
        // mknod's mode is reduced by the umask (022 would leave 0644), so chmod sets 0666 again.
        if (mknod(path.c_str(), S_IFCHR | 0666, makedev(n.major, n.minor)) != 0 || chmod(path.c_str(), 0666) != 0) {
            ADD_FAILURE() << "mknod " << path << ": " << std::strerror(errno);
            return -1;
        }
    }
    log_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    if (log_fd < 0 || bind(log_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        chmod("/dev/log", 0666) != 0) {
        ADD_FAILURE() << "bind /dev/log: " << std::strerror(errno);
        return -1;
    }
    return log_fd;
}

void private_home::close_dev_log()
{
    if (log_fd >= 0) {
        close(log_fd);
        // Keeps TearDown from closing the same descriptor number twice.
        log_fd = -1;
    }
    // Closing a bound socket leaves its name behind, so the name is removed separately.
    EXPECT_EQ(unlink("/dev/log"), 0) << std::strerror(errno);
}

strings read_datagrams(int fd)
{
    strings all;
    char buffer[8192];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // An empty queue ends the loop here, as does any other error; an empty datagram gives 0
        // and is kept as an empty string.
        if (n < 0)
            break;
        all.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return all;
}

bool mount_source_listed(const std::string& source)
{
    // In mountinfo, " - " precedes the type and source. The closing space makes the match whole:
    // "t" does not match "tarvik-test-home".
    return read_file("/proc/self/mountinfo").find(" - tmpfs " + source + " ") != std::string::npos;
}

void private_home::mount_share(const std::string& path, const char* source)
{
    std::string options = "uid=" + std::to_string(nobody.uid) + ",gid=" + std::to_string(nobody.gid);
    ASSERT_EQ(mount(source, path.c_str(), "tmpfs", 0, options.c_str()), 0) << path << ": " << std::strerror(errno);
}

void private_home::make_dir(const std::string& path)
{
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
    ASSERT_EQ(chown(path.c_str(), nobody.uid, nobody.gid), 0);
}

void private_home::make_link(const std::string& path, const std::string& target)
{
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
    // lchown changes the link itself; chown would follow it and give away the target.
    ASSERT_EQ(lchown(path.c_str(), nobody.uid, nobody.gid), 0);
}

// mount_lines is placed directly before "[USERS]", so unless empty it must end with a newline.
void private_home::write_crd(const std::string& mount_lines, const std::string& user)
{
    write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n" + mount_lines + "[USERS]\nroot rootpw\n" + user +
                        " pw\n");
}

void private_home::give_crd_to_nobody()
{
    ASSERT_EQ(chown(crd.c_str(), nobody.uid, nobody.gid), 0);
}

run_result private_home::as_nobody(const std::string& program, const strings& args, run_options options)
{
    // Overrides whatever identity the caller put in options; the other settings pass through.
    options.switch_user = true;
    options.uid = nobody.uid;
    options.gid = nobody.gid;
    return run_as_tarvik(program, args, options);
}

run_result private_home::as_root(const std::string& program, const strings& args, run_options options)
{
    return run_as_tarvik(program, args, options);
}

std::string status_field(pid_t pid, const std::string& name)
{
    // Each field begins a line: the first one too, after this newline.
    std::string status(1, '\n');
    status += read_file("/proc/" + std::to_string(pid) + "/status");
    // The newline before the name keeps "Pid" from matching inside "PPid:". For "Uid:\t0\t0\t0\t0"
    // the result is "0\t0\t0\t0", inner tabs included.
    std::string key(1, '\n');
    key += name;
    key += ":\t";
    std::size_t at = status.find(key);
    if (at == std::string::npos)
        return "";
    at += key.size();
    return status.substr(at, status.find('\n', at) - at);
}

bool is_mount_root(const std::string& path)
{
    struct statx sx;
    // A symbolic link is judged itself, not its target; a path that cannot be examined counts as
    // no mount root.
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0)
        return false;
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Equal results mean the same file, except that two missing paths also compare equal, both being
// "-".
std::string file_id(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return "-";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

void expect_clean_start(const invocation& i)
{
    EXPECT_EQ(i.uid, "0");
    EXPECT_EQ(i.euid, "0");
    // Root in full: no group of the caller's, no limit or priority of theirs.
    EXPECT_EQ(i.ids, "0,0,0:0,0,0");
    EXPECT_EQ(i.groups, "");
    EXPECT_EQ(i.limits.substr(0, i.limits.find(" nofile:")),
              "fsize:unlimited cpu:unlimited data:unlimited as:unlimited core:0");
    std::size_t nofile = i.limits.find("nofile:");
    std::size_t stack = i.limits.find("stack:");
    ASSERT_NE(nofile, std::string::npos);
    ASSERT_NE(stack, std::string::npos);
    // From "nofile:1024 stack:8388608", skipping 7 characters and stopping at the space gives
    // "1024"; stack must come last, as its value runs to the end.
    std::string open_files = i.limits.substr(nofile + 7, i.limits.find(' ', nofile) - nofile - 7);
    std::string stack_size = i.limits.substr(stack + 6);
    // "unlimited" is tested first because stoul would throw on it. The stack's floor, 8UL << 20,
    // is 8388608 bytes.
    EXPECT_TRUE(open_files == "unlimited" || std::stoul(open_files) >= 1024) << i.limits;
    EXPECT_TRUE(stack_size == "unlimited" || std::stoul(stack_size) >= 8UL << 20) << i.limits;
    EXPECT_EQ(i.nice, "0");
    // A session of its own: the caller's terminal cannot stop it.
    EXPECT_EQ(i.session_leader, "yes");
    // tarvik itself ignores the terminal's stop signals (20, 21, 22) while
    // it acts.
    ASSERT_NE(i.parent_ignored, "?");
    unsigned long long ignored = std::stoull(i.parent_ignored, nullptr, 16);
    // The mask is hexadecimal with signal n at bit n - 1, so signals 20 to 22 are bits 19 to 21: 7
    // << 19, or 0x380000. Other ignored signals do not matter here.
    EXPECT_EQ(ignored & (7ULL << 19), 7ULL << 19) << i.parent_ignored;
    EXPECT_EQ(i.umask, "022");
    EXPECT_EQ(i.fds, "0,1,2");
    EXPECT_EQ(i.blocked, "");
    EXPECT_EQ(i.ignored, "");
}
