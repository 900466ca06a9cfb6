// SPDX-License-Identifier: MIT
// Logins through real libpam: pamtester opens and closes sessions of a
// private /etc/pam.d whose session line is the installed profile's, running
// the hook, which runs a set-user-ID copy of tarvik whose helper really
// mounts a tmpfs. Needs root, like every private_home test; /run and
// /etc/pam.d are private to the test's mount namespace too.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "private_home.hpp"

namespace {

// Drives the login hook through pamtester and judges it by three things: the mounts below nobody's
// home, the number in the user's count file and the text pamtester prints. The fixture keeps its
// service files on the private /home and binds that directory over /etc/pam.d, so a test changes a
// service by writing a file. Separate pamtester processes play the logins and logouts, so the
// count file and the mount table carry the state from an open to a later close. A test first makes
// the mount directories and the crd-file, then runs opens and closes and checks mounts and count
// after them.
const std::string pamtester = "/usr/bin/pamtester";
const std::string pam_dir = "/home/.pam.d";
// The hook keeps one file per user name here, holding the number of open sessions as a decimal and
// a newline, such as "2\n".
const std::string counts = "/run/tarvik";
// Absent until a test writes it; while it is absent the hook falls back on its built-in list of
// services.
const std::string skip_file = "/home/.tarvik-test/non-login-services";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The profile's Session: lines, as a file in /etc/pam.d holds them.
strings profile_session_lines(const std::string& profile)
{
    strings lines;
    // True while the scan is inside the indented block below the header. A line that starts at the
    // left margin, or an empty one, ends the block.
    bool in_session = false;
    std::size_t pos = 0;
    while (pos < profile.size()) {
        std::size_t nl = profile.find('\n', pos);
        std::string line = profile.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? profile.size() : nl + 1;
        // The header must be this exact line. With "Session:\n\toptional\tpam_exec.so x\n" the
        // second line loses its leading tab and is stored as "session optional\tpam_exec.so x";
        // tabs further in stay as they are.
        if (line == "Session:")
            in_session = true;
        else if (in_session && !line.empty() && (line[0] == '\t' || line[0] == ' '))
            lines.push_back("session " + line.substr(line.find_first_not_of(" \t")));
        else
            in_session = false;
    }
    return lines;
}

// Mounts whose mount point is path, stacked ones counted apart.
int mounts_on(const std::string& path)
{
    int n = 0;
    // The hook's mounts show up in the test's own table because pamtester and its children run in
    // the same mount namespace.
    std::string table = read_file("/proc/self/mountinfo");
    std::size_t pos = 0;
    while (pos < table.size()) {
        std::size_t nl = table.find('\n', pos);
        std::string line = table.substr(pos, nl - pos);
        pos = nl == std::string::npos ? table.size() : nl + 1;
        // id parent major:minor root mount-point ...
        std::size_t start = 0;
        // Skips four fields to reach the fifth, the mount point. In "36 25 0:32 / /home/nobody/m
        // rw" start moves from 0 to 3, 6, 11 and 13. A line with too few fields leaves start at
        // npos and is not counted.
        for (int field = 0; field < 4 && start != std::string::npos; ++field) {
            start = line.find(' ', start);
            if (start != std::string::npos)
                ++start;
        }
        // Compares the whole field up to the next space, so a mount on /home/nobody/mm is not
        // taken for one on /home/nobody/m.
        if (start != std::string::npos && line.compare(start, line.find(' ', start) - start, path) == 0)
            ++n;
    }
    return n;
}

// Adds to the private /home what a login needs: a fresh /run for the counts, the hook and the
// tmpfs copy of the program, and an /etc/pam.d of its own. Mounts made outside /home are noted in
// a list as soon as they succeed, and TearDown works from that list, so a SetUp that stops halfway
// is still undone.
class pam_login : public private_home {
protected:
    void SetUp() override
    {
        private_home::SetUp();
        // A skip or a failed assertion in the base class returns from the base SetUp alone, so it
        // has to be asked for here; going on would mount over the machine's own /run.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(access(pamtester.c_str(), X_OK), 0) << "pamtester is not installed: apt-get install pamtester";
        // The mode matters: a tmpfs root is 1777 by default, and the hook refuses to keep counts
        // below a directory that anyone may write.
        ASSERT_EQ(mount("tarvik-test-run", "/run", "tmpfs", 0, "mode=755"), 0) << std::strerror(errno);
        mounted_outside_home.push_back("/run");

        install(TARVIK_TMPFS_BIN, bin_dir + "/tarvik-tmpfs", 04755);
        install(LOGIN_HOOK, LOGIN_HOOK_INSTALLED, 0755);
        session_lines = profile_session_lines(read_file(LOGIN_PROFILE));
        ASSERT_FALSE(session_lines.empty()) << "the profile has no Session: lines";
        ASSERT_EQ(mkdir(pam_dir.c_str(), 0755), 0);
        // The three services have the same text, so a difference in how the hook treats them can
        // come from the service name alone.
        write_service("login", session_lines);
        write_service("cron", session_lines);
        write_service("atd", session_lines);
        // A bind mount shows the same directory under a second name, so service files that tests
        // write to pam_dir later are seen by libpam at once.
        ASSERT_EQ(mount(pam_dir.c_str(), "/etc/pam.d", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        mounted_outside_home.push_back("/etc/pam.d");
        const passwd* pw = getpwnam("daemon");
        ASSERT_NE(pw, nullptr);
        // Copied out right away, since getpwnam returns static storage that a later lookup may
        // overwrite.
        daemon_uid = pw->pw_uid;
        daemon_gid = pw->pw_gid;
    }

    // Uses EXPECT rather than ASSERT so that one failed unmount stops neither the remaining ones
    // nor the base class, which has to take down /home.
    void TearDown() override
    {
        for (auto it = mounted_outside_home.rbegin(); it != mounted_outside_home.rend(); ++it)
            EXPECT_EQ(umount2(it->c_str(), MNT_DETACH), 0) << *it << ": " << std::strerror(errno);
        private_home::TearDown();
    }

    // The order counts: on Linux chown clears the set-user-ID bit of an executable, so the final
    // mode is set last. The assertions return from this helper only; the caller carries on.
    static void install(const std::string& from, const std::string& to, mode_t mode)
    {
        write_file(to, read_file(from), 0700);
        ASSERT_EQ(chown(to.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(to.c_str(), mode), 0);
    }

    static void write_service(const std::string& name, const strings& session)
    {
        // pam_permit accepts any name, even one with no account, so the tests of odd user names
        // get as far as the session lines.
        std::string text = "auth required pam_permit.so\naccount required pam_permit.so\n";
        for (const std::string& line : session)
            text += line + "\n";
        write_file(pam_dir + "/" + name, text, 0644);
    }

    // One pamtester run: its own PAM handle, like a login of its own.
    // As su would, it may run with a real uid not 0 and root's effective uid.
    run_result pam(const std::string& service, const std::string& user, const std::string& operation,
                   bool as_su = false)
    {
        // The launcher's arguments are its own name, the uid and gid to take, then the program to
        // start with its arguments.
        if (as_su)
            return run_program(SU_LAUNCHER, {"su_launcher", std::to_string(daemon_uid), std::to_string(daemon_gid),
                                             pamtester, service, user, operation});
        return run_program(pamtester, {"pamtester", service, user, operation});
    }

    // Detached in reverse order before the private /home goes.
    strings mounted_outside_home;
    // Kept so that tests can build variants of the installed line, such as one without seteuid or
    // one that follows pam_env.
    strings session_lines;
    uid_t daemon_uid = 0;
    gid_t daemon_gid = 0;
};

// Takes the count through 1, 2, 1 and 0 with two shares. Both must stay mounted at the close that
// leaves 1 and go at the close that leaves 0.
TEST_F(pam_login, sessions_are_counted_and_only_the_last_close_unmounts)
{
    make_dir(home + "/m");
    make_dir(home + "/n");
    write_crd("//srv/a m\n//srv/b n\n");
    const std::string m = home + "/m", n = home + "/n";

    run_result r = pam("login", "nobody", "open_session");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(mounts_on(m), 1);
    EXPECT_EQ(mounts_on(n), 1);
    EXPECT_EQ(read_file(counts + "/nobody"), "1\n");
    struct stat st;
    ASSERT_EQ(lstat(counts.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask takes in the set-ID and sticky bits too, so a directory with one of those added
    // would fail as well.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, 0u);

    // A second login mounts only what is missing, and the user is told.
    ASSERT_EQ(umount2(n.c_str(), 0), 0);
    r = pam("login", "nobody", "open_session");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(mounts_on(m), 1) << "the second login stacked a mount";
    EXPECT_EQ(mounts_on(n), 1);
    EXPECT_TRUE(contains(r.out, "skipped /home/nobody/m: already mounted")) << r.out;
    EXPECT_EQ(read_file(counts + "/nobody"), "2\n");

    r = pam("login", "nobody", "close_session");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(mounts_on(m), 1) << "a close left a session without its shares";
    EXPECT_EQ(mounts_on(n), 1);
    EXPECT_EQ(read_file(counts + "/nobody"), "1\n");

    r = pam("login", "nobody", "close_session");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(mounts_on(m), 0);
    EXPECT_EQ(mounts_on(n), 0);
    // The last close leaves the file behind with a zero; it does not remove it.
    EXPECT_EQ(read_file(counts + "/nobody"), "0\n");
}

// Whether some process waits for a flock on the file of that inode.
bool flock_waiter_on(ino_t inode)
{
    std::string locks = read_file("/proc/locks");
    // A line of /proc/locks names the file as major:minor:inode followed by a space. For inode
    // 5678 the text sought is ":5678 ", where the colon rules out 15678 and the space rules out
    // 56780.
    std::string suffix = ":";
    suffix.append(std::to_string(inode)).append(" ");
    std::size_t pos = 0;
    while (pos < locks.size()) {
        std::size_t nl = locks.find('\n', pos);
        std::string line = locks.substr(pos, nl - pos);
        pos = nl == std::string::npos ? locks.size() : nl + 1;
        // The arrow marks a request that is still blocked. The holder's own line has no arrow, so
        // the lock the test itself holds does not match.
        if (contains(line, "-> FLOCK") && contains(line, suffix))
            return true;
    }
    return false;
}

// Follows the profile through its whole life: left off by default, enabled, used for a real login
// and logout, and disabled again. Reading the generated stacks shows the line is there; the login
// shows that libpam accepts it.
TEST_F(pam_login, pam_auth_update_wires_the_hook_in_and_out)
{
    const std::string program = "/usr/sbin/pam-auth-update";
    ASSERT_EQ(access(program.c_str(), X_OK), 0) << "pam-auth-update is not installed: apt-get install libpam-runtime";
    // A system of its own below --root: the profile as installed, and one
    // that authenticates, as pam-auth-update wants one on.
    const std::string root = "/home/.root";
    // Parents come before their children in the list, since mkdir makes one level at a time.
    for (const std::string& dir : {root, root + "/usr", root + "/usr/share", root + "/usr/share/pam-configs",
                                   root + "/etc", root + "/etc/pam.d", root + "/var", root + "/var/lib",
                                   root + "/var/lib/pam", std::string("/home/.debconf")})
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    // The file's name is the profile's name for the --enable and --disable options below.
    write_file(root + "/usr/share/pam-configs/tarvik", read_file(LOGIN_PROFILE), 0644);
    write_file(root + "/usr/share/pam-configs/permit",
               "Name: Everyone in\nDefault: yes\nPriority: 256\nAuth-Type: Primary\nAuth:\n"
               "\t[success=end default=ignore]\tpam_permit.so\nAccount-Type: Primary\nAccount:\n"
               "\t[success=end default=ignore]\tpam_permit.so\n",
               0644);
    // Its debconf database is private too; the machine's is out of reach.
    write_file("/home/.debconf.conf",
               "Config: configdb\nTemplates: templatedb\n\nName: configdb\nDriver: File\n"
               "Filename: /home/.debconf/config.dat\n\nName: templatedb\nDriver: File\n"
               "Filename: /home/.debconf/templates.dat\n",
               0644);
    // An empty read-only tmpfs hides the machine's database, so a debconf that ignored the private
    // configuration could neither read nor change it.
    ASSERT_EQ(mount("tarvik-test-debconf", "/var/cache/debconf", "tmpfs", MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    mounted_outside_home.push_back("/var/cache/debconf");
    // Puts --root before the given options on every run. The environment is set in full: the
    // noninteractive frontend keeps debconf from waiting for an answer, and DEBCONF_SYSTEMRC
    // points it at the configuration written above.
    auto update = [&](const strings& args) {
        strings argv{"pam-auth-update", "--root", root};
        argv.insert(argv.end(), args.begin(), args.end());
        run_options options;
        options.environment = {safe_path, "DEBIAN_FRONTEND=noninteractive", "DEBCONF_SYSTEMRC=/home/.debconf.conf"};
        return run_program(program, argv, options);
    };
    // Tabs as pam-auth-update writes them between the fields; the hook's path is a string literal
    // joined in by the compiler.
    const std::string line = "session\toptional\tpam_exec.so seteuid stdout " LOGIN_HOOK_INSTALLED "\n";
    const std::string common_session = root + "/etc/pam.d/common-session";

    // A fresh system: the profile is off until enabled.
    run_result r = update({"--force", "--package"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(contains(read_file(common_session), "pam_exec.so")) << read_file(common_session);

    r = update({"--enable", "tarvik"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(read_file(common_session), line)) << read_file(common_session);
    EXPECT_TRUE(contains(read_file(root + "/etc/pam.d/common-session-noninteractive"), line));

    // A service that includes the stacks pam-auth-update wrote.
    for (const char* stack : {"common-auth", "common-account", "common-session"})
        write_file(pam_dir + "/" + stack, read_file(root + "/etc/pam.d/" + stack), 0644);
    // @include looks names up in /etc/pam.d, which is pam_dir here and not the directory below the
    // private root. That is why the three stacks are copied over first.
    write_file(pam_dir + "/sshd", "@include common-auth\n@include common-account\n@include common-session\n", 0644);
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    r = pam("sshd", "nobody", "open_session");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(mounts_on(home + "/m"), 1) << r.out;
    r = pam("sshd", "nobody", "close_session");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(mounts_on(home + "/m"), 0) << r.out;

    r = update({"--disable", "tarvik"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(contains(read_file(common_session), "pam_exec.so")) << read_file(common_session);
}

// Shows that the hook takes the lock before it reads the count. The file says 1 when the logout
// starts and 2 when the lock is let go. Read under the lock, 2 becomes 1 and the share stays; a 1
// read too early would become 0 and unmount it.
TEST_F(pam_login, count_is_read_and_written_under_the_lock)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    ASSERT_EQ(mount("t", (home + "/m").c_str(), "tmpfs", 0, nullptr), 0);
    // Made by hand with the owner and mode the hook insists on; with another mode it would refuse
    // the directory and never come to the lock.
    ASSERT_EQ(mkdir(counts.c_str(), 0700), 0);
    const std::string file = counts + "/nobody";
    write_file(file, "1\n", 0600);
    // Close-on-exec keeps the descriptor out of pamtester and the hook. They must open the file
    // themselves and so compete for the lock, as a flock belongs to the open file and is shared by
    // inherited descriptors.
    int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);

    // A logout while another login holds the lock...
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child leaves with _exit so that it runs none of the test program's exit handlers;
    // pamtester's status becomes its own.
    if (pid == 0)
        _exit(pam("login", "nobody", "close_session").status);
    int status = 0;
    pid_t ended = 0;
    // Ends in one of two ways: the kernel lists a waiter, and ended stays 0, or the child is gone
    // without having waited, and ended is its pid. Polling for the waiter avoids guessing how long
    // the hook takes to reach the lock.
    while (!flock_waiter_on(st.st_ino) && (ended = waitpid(pid, &status, WNOHANG)) == 0)
        usleep(1000);
    EXPECT_EQ(ended, 0) << "the logout did not wait for the lock";
    EXPECT_EQ(mounts_on(home + "/m"), 1);
    // ... that counts itself before it lets go: the logout must see it.
    write_file(file, "2\n", 0600);
    // Unlocked explicitly because the forked child still holds a copy of this descriptor; closing
    // ours alone would leave the lock in place and the logout waiting.
    ASSERT_EQ(flock(fd, LOCK_UN), 0);
    close(fd);
    // If the loop already reaped the child, its status is in hand and a second waitpid would fail.
    if (ended == 0) {
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(file), "1\n");
    EXPECT_EQ(mounts_on(home + "/m"), 1) << "a logout unmounted the shares of a login that had just counted itself";
}

// A line with neither seteuid nor stdout still works when the caller's real uid is 0, as it is
// here. The loop's count runs 1, 2, 1 with the share mounted throughout, and the close after it
// takes it away.
TEST_F(pam_login, hand_written_line_of_old_keeps_working)
{
    write_service("login", {"session optional pam_exec.so " LOGIN_HOOK_INSTALLED});
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    for (const char* operation : {"open_session", "open_session", "close_session"}) {
        SCOPED_TRACE(operation);
        run_result r = pam("login", "nobody", operation);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(mounts_on(home + "/m"), 1);
    }
    run_result r = pam("login", "nobody", "close_session");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(mounts_on(home + "/m"), 0);
}

// The share is mounted by the test and no count file exists, so the hook has nothing to subtract
// from; it must treat this close as the last one.
TEST_F(pam_login, close_with_no_recorded_open_unmounts)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    ASSERT_EQ(mount("t", (home + "/m").c_str(), "tmpfs", 0, nullptr), 0);
    run_result r = pam("login", "nobody", "close_session");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(mounts_on(home + "/m"), 0);
}

TEST_F(pam_login, login_mounts_are_nosuid_nodev_and_the_users)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    // Each round ends with a close that unmounts, so the second starts from a bare directory and
    // its checks concern a new mount.
    for (bool as_su : {false, true}) {
        SCOPED_TRACE(as_su ? "through su" : "as root");
        run_result r = pam("login", "nobody", "open_session", as_su);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_EQ(mounts_on(home + "/m"), 1) << r.out;
        struct statvfs vfs;
        ASSERT_EQ(statvfs((home + "/m").c_str(), &vfs), 0);
        EXPECT_NE(vfs.f_flag & ST_NOSUID, 0u);
        EXPECT_NE(vfs.f_flag & ST_NODEV, 0u);
        struct stat st;
        // With the share mounted, stat reports the root of the mounted tmpfs and not nobody's
        // directory beneath it, so this is the owner the mount was given.
        ASSERT_EQ(stat((home + "/m").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, nobody.uid);
        EXPECT_EQ(st.st_gid, nobody.gid);
        r = pam("login", "nobody", "close_session", as_su);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(mounts_on(home + "/m"), 0);
    }
}

TEST_F(pam_login, non_login_services_neither_mount_nor_count)
{
    // One state of the administrator's list, with a service that must be ignored under it and
    // another that must be treated as a login.
    struct listing {
        const char* name;
        const char* file;  // nullptr: no administrator's list
        const char* skipped;
        const char* counted;
    };
    // Order matters, since no round removes the list file: the case without one has to come first.
    // The second case shows replacement, as cron, skipped before, now counts. The third mixes
    // spaces, a tab, a comment and two lines, and still yields anacron, atd and cron.
    const listing cases[] = {
        {"built-in list", nullptr, "cron", "atd"},
        {"administrator's list replaces it", "# batch jobs\natd\n", "atd", "cron"},
        {"list of several, one a line", "anacron  atd # both\n\tcron\n", "cron", "login"},
    };
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    for (const listing& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file != nullptr)
            write_file(skip_file, c.file, 0644);
        run_result r = pam(c.skipped, "nobody", "open_session");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("tarvik"), std::string::npos) << r.out;
        EXPECT_EQ(mounts_on(home + "/m"), 0);
        // Relies on the file being absent and not merely zero, which is why each round ends by
        // unlinking it.
        EXPECT_EQ(access((counts + "/nobody").c_str(), F_OK), -1) << "a non-login session was counted";

        r = pam(c.counted, "nobody", "open_session");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(mounts_on(home + "/m"), 1);
        // A cron job that ends while the user is logged in unmounts nothing.
        r = pam(c.skipped, "nobody", "close_session");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(mounts_on(home + "/m"), 1);
        EXPECT_EQ(read_file(counts + "/nobody"), "1\n");

        r = pam(c.counted, "nobody", "close_session");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(mounts_on(home + "/m"), 0);
        ASSERT_EQ(unlink((counts + "/nobody").c_str()), 0);
    }
}

TEST_F(pam_login, under_su_the_hook_needs_seteuid)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    // The profile's own line, run the way su runs it.
    run_result r = pam("login", "nobody", "open_session", true);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(mounts_on(home + "/m"), 1) << r.out;
    r = pam("login", "nobody", "close_session", true);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(mounts_on(home + "/m"), 0) << r.out;

    // Without seteuid the shell gives up root, and the hook says why it
    // does nothing.
    strings plain = session_lines;
    bool found = false;
    for (std::string& line : plain) {
        std::size_t at = line.find(" seteuid");
        if (at != std::string::npos) {
            // Eight characters: the space and the seven letters of seteuid, so the words around it
            // stay one space apart.
            line.erase(at, 8);
            found = true;
        }
    }
    // Without this check a profile line that had lost the option would go through unchanged, and
    // the rest would test nothing new.
    ASSERT_TRUE(found) << "the profile's line lacks seteuid";
    write_service("login", plain);
    r = pam("login", "nobody", "open_session", true);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(mounts_on(home + "/m"), 0);
    EXPECT_TRUE(contains(r.out, "tarvik: the PAM hook runs without root: its pam_exec line needs the seteuid option"))
        << r.out;
    // The earlier open and close left a zero here. An open that counted would have made it 1.
    EXPECT_EQ(read_file(counts + "/nobody"), "0\n") << "counted without root";
}

TEST_F(pam_login, user_names_that_cannot_name_a_count_file_are_refused)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    // Covers names that would leave the directory or name a directory, a leading dash or dot,
    // control characters, blanks, punctuation, a letter outside ASCII, and a length of 64, one
    // more than the longest accepted below.
    const std::string names[] = {
        "",          ".",           "..",          "../nobody",        "nobody/..", "-nobody", ".nobody",
        "nobody\n",  "nob\033]0;x", "nobody ",     "no,body",          "nobody\\x", "nöbody",
        std::string(64, 'a'),
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        run_result r = pam("login", name, "open_session");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "tarvik: user name refused")) << r.out;
        // Holds just as long as no name has been accepted in this test, so the accepted names have
        // to follow the refused ones.
        EXPECT_EQ(access(counts.c_str(), F_OK), -1) << "the hook went on to its counts";
        EXPECT_EQ(mounts_on(home + "/m"), 0);
    }
    // The longest name still taken, and the characters login names are made of.
    for (const std::string& name : {std::string(63, 'a'), std::string("a.b_c-d@example.org"), std::string("_x")}) {
        SCOPED_TRACE(name);
        run_result r = pam("login", name, "open_session");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_FALSE(contains(r.out, "user name refused")) << r.out;
        // The names need no account: the count file is named after the login name as given.
        EXPECT_EQ(read_file(counts + "/" + name), "1\n");
    }
}

TEST_F(pam_login, count_directory_not_root_s_own_is_never_used)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    // A case is a name and a function that sets the scene. The lambdas capture nothing, so they
    // convert to plain function pointers; they reach counts because it is at namespace scope.
    struct planted {
        const char* name;
        void (*plant)();
    };
    const planted cases[] = {
        {"link to a victim directory", [] { ASSERT_EQ(symlink("/home/victim", counts.c_str()), 0); }},
        {"regular file", [] { write_file(counts, "", 0600); }},
        {"group and others may enter", [] { ASSERT_EQ(mkdir(counts.c_str(), 0755), 0); }},
        {"owned by another user",
         [] {
             ASSERT_EQ(mkdir(counts.c_str(), 0700), 0);
             ASSERT_EQ(chown(counts.c_str(), 65534, 65534), 0);
         }},
        {"in a directory anyone may write", [] { ASSERT_EQ(chmod("/run", 01777), 0); }},
    };
    for (const planted& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        run_result r = pam("login", "nobody", "open_session");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "tarvik: /run/tarvik is not a directory of root's with mode 0700")) << r.out;
        // A directory it cannot trust for counting also stops the hook from mounting, since no
        // later close could tell when to unmount.
        EXPECT_EQ(mounts_on(home + "/m"), 0);
        // In the link case a count written through the link would appear here, in root's
        // directory.
        EXPECT_EQ(access("/home/victim/nobody", F_OK), -1);
        // Undoes both kinds of scene, whichever was set: the next mkdir or symlink would fail on a
        // leftover entry, and an open /run would decide the later cases by itself.
        ASSERT_EQ(chmod("/run", 0755), 0);
        remove_tree(counts);
    }
}

TEST_F(pam_login, messages_reach_the_user_and_never_fail_the_login)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n//srv/b missing\n");
    run_result r = pam("login", "nobody", "open_session");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Named by its line: the login hook runs tarvik as root, and the user
    // sees no name of the file's that does not exist.
    EXPECT_TRUE(contains(r.out, "crd-file line 5: skipped: no such directory\n")) << r.out;
    EXPECT_EQ(mounts_on(home + "/m"), 1);

    // Now the program fails as a whole rather than skipping one entry; the login must still
    // succeed and the user still be told.
    ASSERT_EQ(unlink(crd.c_str()), 0);
    r = pam("login", "nobody", "open_session");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "crdfile doesn't exist\n")) << r.out;
}

TEST_F(pam_login, pam_environment_chooses_neither_programs_nor_user)
{
    // What pam_env would hand over from a user's ~/.pam_environment: a PATH
    // of the user's programs, and names pam_exec sets itself.
    const std::string evil = "/home/.tarvik-test/evil";
    ASSERT_EQ(mkdir(evil.c_str(), 0755), 0);
    for (const char* program : {"flock", "id", "mkdir", "stat", "sed", "env", "dirname", "printf", "tarvik-tmpfs"})
        write_file(evil + "/" + program, "#!/bin/sh\necho ran >>" + evil + "/ran\n", 0755);
    write_file("/home/.tarvik-test/environment",
               "PATH=" + evil + "\nIFS=/\nPAM_USER=root\nPAM_SERVICE=cron\nPAM_TYPE=close_session\nENV=" + evil +
                   "/id\n",
               0644);
    write_file("/home/.tarvik-test/pam_env.conf", "", 0644);
    strings lines{"session required pam_env.so readenv=1 envfile=/home/.tarvik-test/environment "
                  "conffile=/home/.tarvik-test/pam_env.conf"};
    // The pam_env line has to come first, because modules run in file order and the hook's line
    // must see the environment already filled.
    lines.insert(lines.end(), session_lines.begin(), session_lines.end());
    write_service("login", lines);
    make_dir(home + "/m");
    write_crd("//srv/a m\n");

    run_result r = pam("login", "nobody", "open_session");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // One mount and a count of 1 answer three of the planted names together: cron as service would
    // have been skipped, close_session would have mounted nothing, and root as user would have
    // counted elsewhere.
    EXPECT_EQ(mounts_on(home + "/m"), 1) << r.out;
    EXPECT_EQ(read_file(counts + "/nobody"), "1\n");
    EXPECT_EQ(access("/run/tarvik/root", F_OK), -1);
    EXPECT_EQ(read_file(evil + "/ran"), "");
}

} // namespace
