// SPDX-License-Identifier: MIT
// The program as installed: a set-user-ID root copy started by an ordinary
// account, and root running it for a user.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fixtures/private_home.hpp"
#include "system/mountinfo.hpp"
#include "system/unique_fd.hpp"

namespace {

using privileged = private_home;

TEST_F(privileged, root_mounts_a_users_shares_in_file_order)
{
    make_dir(home + "/m");
    write_file(crd, "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[MOUNTS-USER]\n//srv/home/ m\n"
                    "[USERS]\nnobody pw\n");
    run_options options;
    // Root's own loader variables are root's business; the rest must not pass.
    for (const std::string& e : hostile_environment)
        if (e.rfind("LD_", 0) != 0)
            options.environment.push_back(e);
    add_hostile_process(options);
    run_result r = as_root(recording, {crd, "nobody", "mount"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    std::vector<invocation> runs = read_record(record);
    ASSERT_EQ(runs.size(), 2u);
    // The user owns the mounted files, and a login mount for anyone but
    // root honours neither set-user-ID programs nor device nodes.
    const std::string expected = "-o,user=nobody,uid=" + std::to_string(nobody.uid) +
                                ",gid=" + std::to_string(nobody.gid) + ",forceuid,forcegid,cruid=" + std::to_string(nobody.uid) + ",nosuid,nodev";
    EXPECT_EQ(runs[0].arguments, (strings{"//srv/a", ".", expected}));
    EXPECT_EQ(runs[1].arguments, (strings{"//srv/home/nobody", ".", expected}));
    for (const invocation& i : runs) {
        EXPECT_EQ(i.program, STANDIN_MOUNT);
        EXPECT_EQ(i.environment, (strings{safe_path, "PASSWD=pw"}));
        EXPECT_EQ(i.cwd, home + "/m");
        expect_clean_start(i);
    }
}

TEST_F(privileged, ordinary_caller_mounts_its_own_share_nosuid_nodev)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    run_options options;
    options.environment = hostile_environment;
    add_hostile_process(options);
    // The caller's groups, limits and priority are theirs, not the helper's.
    options.groups = {24, 100};
    options.hostile_limits = true;
    run_result r = as_nobody(recording, {crd, "nobody", "mount"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    std::vector<invocation> runs = read_record(record);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].arguments, (strings{"//srv/a", ".",
                                          "-o,user=nobody,uid=" + std::to_string(nobody.uid) + ",gid=" +
                                              std::to_string(nobody.gid) + ",forceuid,forcegid,cruid=" + std::to_string(nobody.uid) +
                                              ",nosuid,nodev"}));
    EXPECT_EQ(runs[0].environment, (strings{safe_path, "PASSWD=pw"}));
    EXPECT_EQ(runs[0].cwd, home + "/m");
    expect_clean_start(runs[0]);
}

TEST_F(privileged, only_the_exact_word_umount_selects_unmounting)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    for (const char* word : {"mount", "UMOUNT", "Umount", "unmount", ""}) {
        SCOPED_TRACE(word);
        ASSERT_TRUE(clear_record());
        EXPECT_EQ(as_nobody(recording, {crd, "nobody", word}).status, 1);
        std::vector<invocation> runs = read_record(record);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].program, STANDIN_MOUNT);
    }
}

TEST_F(privileged, ordinary_caller_may_not_name_another_user)
{
    ASSERT_EQ(mkdir("/home/root", 0755), 0);
    ASSERT_EQ(mkdir("/home/root/m", 0755), 0);
    write_crd("//srv/a m\n", "root");
    run_result r = as_nobody(recording, {crd, "root", "mount"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "username is not the caller's own\n");
    EXPECT_TRUE(read_record(record).empty());

    // Without the set-user-ID bit the file is read with nobody's rights.
    write_crd("//srv/a m\n");
    r = as_nobody(plain, {crd, "nobody", "mount"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "crdfile doesn't exist\n");
}

// A missing mount point is made only in a home of the user's, 0700
// whatever the caller's umask, and only for a CIFS share.
TEST_F(privileged, missing_mount_points_are_made_only_in_the_users_own_home)
{
    const struct {
        const char* name;
        const char* share;
        uid_t home_owner;  // 1: nobody
        int umask;
        bool made;
        const char* told;
    } cases[] = {
        {"the user's home", "//srv/a", 1, 022, true, ""},
        {"a umask that would leave no rights", "//srv/a", 1, 0777, true, ""},
        {"a umask that would give all", "\\\\srv\\a", 1, 0, true, ""},
        {"a home of root's", "//srv/a", 0, 022, false, "crd-file line 4: skipped: no such directory\n"},
        {"no CIFS share: a user's line read as a mount line", "carol", 1, 022, false,
         "crd-file line 4: skipped: no such directory\n"},
    };
    const std::string x = home + "/x";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uid_t owner = c.home_owner == 1 ? nobody.uid : 0;
        ASSERT_EQ(chown(home.c_str(), owner, owner == 0 ? 0 : nobody.gid), 0);
        write_crd(std::string(c.share) + " x\n");
        for (bool root_run : {false, true}) {
            SCOPED_TRACE(root_run ? "root for the user" : "the user");
            ASSERT_TRUE(clear_record());
            run_options options;
            options.umask = c.umask;
            run_result r = root_run ? as_root(recording, {crd, "nobody", "mount"}, options)
                                    : as_nobody(recording, {crd, "nobody", "mount"}, options);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.told);
            struct stat st;
            bool exists = lstat(x.c_str(), &st) == 0;
            EXPECT_EQ(exists, c.made);
            if (exists) {
                EXPECT_TRUE(S_ISDIR(st.st_mode));
                EXPECT_EQ(st.st_uid, nobody.uid);
                EXPECT_EQ(st.st_gid, nobody.gid);
                EXPECT_EQ(st.st_mode & 07777, 0700u);
                EXPECT_EQ(read_record(record).size(), 1u);
                ASSERT_EQ(rmdir(x.c_str()), 0);
            } else {
                EXPECT_TRUE(read_record(record).empty());
            }
        }
    }
    ASSERT_EQ(chown(home.c_str(), nobody.uid, nobody.gid), 0);
}

// The password travels in the environment, so only its field bounds it.
TEST_F(privileged, a_password_of_255_bytes_reaches_the_helper_whole)
{
    make_dir(home + "/m");
    std::string password;
    const std::string characters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.!%";
    for (int i = 0; i < 255; ++i)
        password += characters[static_cast<std::size_t>(i * 7) % characters.size()];
    ASSERT_EQ(password.find_first_of(", \t"), std::string::npos);
    write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/a m\n[USERS]\nnobody " + password +
                        "\nnobody short\n");
    run_result r = as_nobody(recording, {crd, "nobody", "mount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    std::vector<invocation> runs = read_record(record);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].environment, (strings{safe_path, "PASSWD=" + password}));
    for (const std::string& a : runs[0].arguments)
        EXPECT_EQ(a.find(password.substr(0, 16)), std::string::npos);
}

TEST_F(privileged, planted_mount_points_are_never_used)
{
    struct planted {
        const char* name;
        bool as_root;
        const char* message;  // empty: the entry runs, unless missing
    };
    const planted cases[] = {
        {"link to a victim, ordinary caller", false, "is a symbolic link"},
        {"link to a victim, root for the user", true, "is a symbolic link"},
        {"link to the user's own directory", false, "is a symbolic link"},
        {"directory of another owner, ordinary caller", false, "not owned by the user"},
        // The login module runs tarvik as root: the user may have exchanged
        // the name with someone else's directory from a namespace of theirs.
        {"directory of another owner, root for the user", true, "not owned by the user"},
        {"regular file", false, "not a directory"},
        {"missing", false, ""},
    };
    for (const planted& c : cases) {
        SCOPED_TRACE(c.name);
        std::string x = home + "/x";
        std::string what = c.name;
        if (what.find("victim") != std::string::npos)
            ASSERT_EQ(symlink("/home/victim", x.c_str()), 0);
        else if (what.find("own directory") != std::string::npos)
            ASSERT_EQ(symlink("ok", x.c_str()), 0);
        else if (what.find("another owner") != std::string::npos)
            ASSERT_EQ(mkdir(x.c_str(), 0755), 0);
        else if (what == "regular file")
            write_file(x, "");
        make_dir(home + "/ok");
        write_crd("//srv/bad x\n//srv/good ok\n");

        run_result r = c.as_root ? as_root(recording, {crd, "nobody", "mount"})
                                 : as_nobody(recording, {crd, "nobody", "mount"});
        EXPECT_EQ(r.status, 1);
        std::vector<invocation> runs = read_record(record);
        if (what == "missing") {
            // Made for the user, theirs from the start, and mounted on.
            EXPECT_EQ(r.err, "");
            ASSERT_EQ(runs.size(), 2u);
            EXPECT_EQ(runs[0].cwd, x);
            struct stat st;
            ASSERT_EQ(lstat(x.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, nobody.uid);
            EXPECT_EQ(st.st_gid, nobody.gid);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        } else if (*c.message != '\0') {
            EXPECT_EQ(r.err, "skipped /home/nobody/x: " + std::string(c.message) + "\n");
            ASSERT_EQ(runs.size(), 1u);
        } else {
            EXPECT_EQ(r.err, "");
            ASSERT_EQ(runs.size(), 2u);
            EXPECT_EQ(runs[0].cwd, x);
        }
        EXPECT_EQ(runs.back().arguments[0], "//srv/good");
        EXPECT_EQ(runs.back().cwd, home + "/ok");

        for (const std::string& path : {home + "/x", home + "/ok", record})
            remove_tree(path);
    }
}

TEST_F(privileged, missing_home_directory_skips_every_entry)
{
    ASSERT_EQ(rmdir(home.c_str()), 0);
    write_crd("//srv/a m\n//srv/b n\n");
    run_result r = as_root(recording, {crd, "nobody", "mount"});
    EXPECT_EQ(r.status, 1);
    // Named by their lines even for root: no such mount point exists.
    EXPECT_EQ(r.err,
              "crd-file line 4: skipped: cannot open the home directory: No such file or directory\n"
              "crd-file line 5: skipped: cannot open the home directory: No such file or directory\n");
    EXPECT_TRUE(read_record(record).empty());
}

TEST_F(privileged, share_that_looks_like_an_option_is_never_passed)
{
    make_dir(home + "/m");
    write_crd("-ouid=0 m\n//srv/ok m\n");
    run_result r = as_nobody(recording, {crd, "nobody", "mount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "skipped /home/nobody/m: share begins with \"-\"\n");
    std::vector<invocation> runs = read_record(record);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].arguments[0], "//srv/ok");
}

TEST_F(privileged, unmount_takes_only_accepted_mounts_and_starts_nothing)
{
    make_dir(home + "/m");
    make_dir(home + "/plain");
    mount_share(home + "/m");
    ASSERT_EQ(mount("t", "/home/victim", "tmpfs", 0, nullptr), 0);
    ASSERT_EQ(symlink("/home/victim", (home + "/l").c_str()), 0);
    // An administrator's read-only file system in the user's home, of a
    // type tarvik does not unmount.
    ASSERT_EQ(mkdir((home + "/policy").c_str(), 0755), 0);
    ASSERT_EQ(mount("adminfs", (home + "/policy").c_str(), "ramfs", MS_RDONLY, nullptr), 0);
    write_crd("//s/a m\n//s/b plain\n//s/c l\nanything policy\n");
    run_options options;
    options.environment = hostile_environment;
    run_result r = as_nobody(recording, {crd, "nobody", "umount"}, options);
    EXPECT_EQ(r.status, 1);
    // A share that is not mounted is no failure at logout: nothing is said.
    EXPECT_EQ(r.err, "skipped /home/nobody/l: is a symbolic link\n"
                     "skipped /home/nobody/policy: not a CIFS mount\n");
    EXPECT_TRUE(read_record(record).empty());
    EXPECT_FALSE(is_mount_root(home + "/m"));
    EXPECT_TRUE(is_mount_root("/home/victim"));
    EXPECT_TRUE(is_mount_root(home + "/policy"));
}

TEST_F(privileged, installed_build_unmounts_cifs_only)
{
    make_dir(home + "/m");
    mount_share(home + "/m");
    write_crd("//s/a m\n");
    give_crd_to_nobody();
    run_result r = as_nobody(real, {crd, "nobody", "umount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "skipped /home/nobody/m: not a CIFS mount\n");
    EXPECT_TRUE(is_mount_root(home + "/m"));
}

TEST_F(privileged, mounted_share_is_not_mounted_again)
{
    make_dir(home + "/m");
    make_dir(home + "/r");
    make_dir(home + "/n");
    // An accepted type counts as mounted; a mount of another type may be
    // mounted over, as any directory of the user's.
    ASSERT_EQ(mount("t", (home + "/m").c_str(), "tmpfs", 0, nullptr), 0);
    ASSERT_EQ(mount("r", (home + "/r").c_str(), "ramfs", 0, nullptr), 0);
    ASSERT_EQ(chown((home + "/r").c_str(), nobody.uid, nobody.gid), 0);
    write_crd("//srv/a m\n//srv/b r\n//srv/c n\n");
    for (bool as_root_run : {false, true}) {
        SCOPED_TRACE(as_root_run);
        ASSERT_TRUE(clear_record());
        run_result r = as_root_run ? as_root(recording, {crd, "nobody", "mount"})
                                   : as_nobody(recording, {crd, "nobody", "mount"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "skipped /home/nobody/m: already mounted\n");
        strings shares;
        for (const invocation& i : read_record(record))
            shares.push_back(i.arguments[0]);
        EXPECT_EQ(shares, (strings{"//srv/b", "//srv/c"}));
    }
}

// A mount still in use is detached: it leaves the directory at once, and
// what is open on it stays usable until it is closed.
TEST_F(privileged, busy_mount_is_detached_and_its_open_files_stay_usable)
{
    make_dir(home + "/m");
    make_dir(home + "/n");
    mount_share(home + "/m");
    mount_share(home + "/n");
    write_file(home + "/m/open", "kept");
    int busy = open((home + "/m/open").c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    ASSERT_GE(busy, 0);
    write_crd("//s/a m\n//s/b n\n");
    run_result r = as_nobody(recording, {crd, "nobody", "umount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(is_mount_root(home + "/m"));
    EXPECT_FALSE(is_mount_root(home + "/n"));
    EXPECT_EQ(access((home + "/m/open").c_str(), F_OK), -1);
    EXPECT_EQ(write(busy, " still", 6), 6);
    char text[16] = {};
    EXPECT_EQ(pread(busy, text, sizeof text - 1, 0), 10);
    EXPECT_STREQ(text, "kept still");
    close(busy);
}

// A user who moves each mounted share out of their own view and makes the
// directory again would gain mounts with every run: mounts of an accepted
// type with uid=<theirs>, wherever they stand, are counted first.
TEST_F(privileged, no_mount_once_the_user_holds_ten)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    auto mount_away = [&](const std::string& name, const std::string& options, const char* type = "tmpfs") {
        const std::string path = victim + "/" + name;
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        ASSERT_EQ(mount(name.c_str(), path.c_str(), type, 0, options.c_str()), 0) << std::strerror(errno);
    };
    const std::string own = "uid=" + std::to_string(nobody.uid);
    for (int i = 0; i < 9; ++i)
        mount_away("held" + std::to_string(i), own);
    // Neither someone else's mount nor a type that is not accepted counts.
    mount_away("other", "uid=12345");
    mount_away("ramfs", "", "ramfs");
    run_result r = as_nobody(recording, {crd, "nobody", "mount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_record(record).size(), 1u);

    mount_away("held9", own);
    for (bool root_run : {false, true}) {
        SCOPED_TRACE(root_run ? "root for the user" : "the user");
        r = root_run ? as_root(recording, {crd, "nobody", "mount"}) : as_nobody(recording, {crd, "nobody", "mount"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "skipped /home/nobody/m: the user already holds 10 mounts, at most 10 are allowed\n");
        EXPECT_EQ(read_record(record).size(), 1u);
    }
    // Unmounting is never limited.
    mount_share(home + "/m");
    r = as_nobody(recording, {crd, "nobody", "umount"});
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(is_mount_root(home + "/m"));
}

// A share moved off its mount point as its helper ends (the user renames
// the directory away from a namespace of their own and makes it again) is
// not where the run looks for what it mounted: it still counts.
TEST_F(privileged, a_share_moved_away_as_it_is_mounted_still_counts)
{
    const std::string own = "uid=" + std::to_string(nobody.uid);
    for (int i = 0; i < 7; ++i) {
        const std::string path = victim + "/held" + std::to_string(i);
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        ASSERT_EQ(mount("held", path.c_str(), "tmpfs", 0, own.c_str()), 0) << std::strerror(errno);
    }
    make_dir(home + "/a");
    make_dir(home + "/m");
    // The first share stays, so that the run has a mount of its own noted
    // before the moved ones.
    write_crd("//srv/a a\n//srv/x/moved m\n//srv/x/moved m\n//srv/x/moved m\n//srv/x/moved m\n");
    const run_result r = as_nobody(tmpfs_copy, {crd, "nobody", "mount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "skipped /home/nobody/m: the user already holds 10 mounts, at most 10 are allowed\n"
                     "skipped /home/nobody/m: the user already holds 10 mounts, at most 10 are allowed\n");
    const std::string table = read_file("/proc/self/mountinfo");
    EXPECT_EQ(count_user_mounts(table.data(), table.size(), "tmpfs", nobody.uid), 10);
}

// Mounts whose source is that name, in our mount table.
int mounts_of_source(const std::string& source)
{
    int n = 0;
    const std::string table = read_file("/proc/self/mountinfo");
    std::string needle = " - tmpfs ";
    needle.append(source).append(" ");
    for (std::size_t at = table.find(needle); at != std::string::npos; at = table.find(needle, at + 1))
        ++n;
    return n;
}

TEST_F(privileged, runs_started_together_never_pass_the_mount_limit)
{
    // tmpfs_copy, whose helper really mounts, and takes half a second.
    const std::string own = "uid=" + std::to_string(nobody.uid);
    for (int i = 0; i < 8; ++i) {
        const std::string path = victim + "/held" + std::to_string(i);
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        ASSERT_EQ(mount("//srv/brief", path.c_str(), "tmpfs", 0, own.c_str()), 0) << std::strerror(errno);
    }
    // Five runs of the user's, each with a crd-file of their own, started
    // together: each would count 8 before any had mounted.
    std::vector<pid_t> runs;
    for (const char* name : {"m0", "m1", "m2", "m3", "m4"}) {
        make_dir(home + "/" + name);
        const std::string file = home + "/crd-" + name;
        write_file(file, std::string("[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/brief ") + name + "\n[USERS]\nnobody pw\n", 0600);
        ASSERT_EQ(chown(file.c_str(), nobody.uid, nobody.gid), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            _exit(as_nobody(tmpfs_copy, {file, "nobody", "mount"}).status);
        runs.push_back(pid);
    }
    for (pid_t pid : runs) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    }
    EXPECT_EQ(mounts_of_source("//srv/brief"), 10) << read_file("/proc/self/mountinfo");
}

// The device and inode of each descriptor of pid.
std::vector<std::pair<dev_t, ino_t>> open_files(pid_t pid)
{
    std::vector<std::pair<dev_t, ino_t>> files;
    for (int fd = 0; fd < 64; ++fd) {
        struct stat st;
        if (stat(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(), &st) == 0)
            files.emplace_back(st.st_dev, st.st_ino);
    }
    return files;
}

// Root's run never holds a descriptor of the caller's: a write to one, or
// its close, can wait for ever on a FUSE or network file system of the
// caller's, or on a pipe they never read. And of the runs waiting for
// another to release the user's mounts lock, all but one are still the
// caller's processes, theirs to kill and within their process limit.
TEST_F(privileged, a_run_holds_none_of_the_callers_descriptors_and_waits_its_turn_as_the_caller)
{
    const std::string slow_pid = "/home/.tarvik-test/slow.pid";
    unlink(slow_pid.c_str());
    make_dir(home + "/slow");
    make_dir(home + "/next");
    make_dir(home + "/later");
    const std::string caller_file = "/home/.tarvik-test/caller-stderr";
    write_file(caller_file, "", 0666);
    struct stat callers;
    ASSERT_EQ(stat(caller_file.c_str(), &callers), 0);
    // nobody's run, its standard error and descriptor 5 on a file of theirs.
    auto start_run = [&](const std::string& file) {
        return start_program(tmpfs_copy, {tmpfs_copy, file, "nobody", "mount"}, {}, [&] {
            int fd = open(caller_file.c_str(), O_WRONLY | O_APPEND);
            return fd >= 0 && dup2(fd, 2) >= 0 && dup2(fd, 5) >= 0 && become(nobody.uid, nobody.gid);
        });
    };
    for (const char* name : {"slow", "next", "later"}) {
        const std::string file = home + "/crd-" + name;
        write_file(file, std::string("[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/") + name + " " + name +
                             "\n[USERS]\nnobody pw\n", 0600);
        ASSERT_EQ(chown(file.c_str(), nobody.uid, nobody.gid), 0);
    }
    pid_t first = start_run(home + "/crd-slow");
    ASSERT_GT(first, 0);
    eventually([&] { return !read_file(slow_pid).empty(); }, 5);
    const std::string helper_text = read_file(slow_pid);
    ASSERT_FALSE(helper_text.empty()) << "the slow helper never started";
    const pid_t helper = std::stoi(helper_text);
    const pid_t waiting[] = {start_run(home + "/crd-next"), start_run(home + "/crd-later")};
    for (pid_t pid : waiting)
        ASSERT_GT(pid, 0);
    usleep(300000);

    for (pid_t pid : {first, helper}) {
        SCOPED_TRACE(pid == first ? "tarvik" : "its helper");
        EXPECT_EQ(status_field(pid, "Uid"), "0\t0\t0\t0");
        for (const auto& [dev, ino] : open_files(pid))
            EXPECT_FALSE(dev == callers.st_dev && ino == callers.st_ino) << "a descriptor of the caller's";
    }
    // One waits for its turn as nobody.
    int as_root = 0;
    for (pid_t pid : waiting)
        as_root += status_field(pid, "Uid").rfind("0\t", 0) == 0 ? 1 : 0;
    EXPECT_LE(as_root, 1);

    kill(helper, SIGKILL);
    for (pid_t pid : {first, waiting[0], waiting[1]}) {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    }
    EXPECT_TRUE(is_mount_root(home + "/next"));
    EXPECT_TRUE(is_mount_root(home + "/later"));
    // Every message still reached the caller, through the relay.
    EXPECT_NE(read_file(caller_file).find("/home/nobody/slow: mount helper killed by signal 9\n"), std::string::npos)
        << read_file(caller_file);
}

// A run killed while its helper works (by a user who moved the helper to a
// cgroup of their own, then killed the run in its) leaves the user's
// mounts locked until the helper ends: the next run would count before the
// helper's mount stood, and mount past the limit.
TEST_F(privileged, a_run_killed_while_its_helper_works_leaves_the_lock_to_the_helper)
{
    const std::string slow_pid = "/home/.tarvik-test/slow.pid";
    make_dir(home + "/slow");
    // The password from the file, and the login's, handed at 3 as the
    // session program does: the run's lock may then take 3, where the
    // helper's secret goes.
    for (const bool login_password : {false, true}) {
        SCOPED_TRACE(login_password);
        unlink(slow_pid.c_str());
        if (login_password)
            write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/a/slow slow\n");
        else
            write_crd("//srv/a/slow slow\n");
        int pw[2];
        ASSERT_EQ(pipe(pw), 0);
        ASSERT_EQ(write(pw[1], "pw", 2), 2);
        close(pw[1]);
        const strings env = login_password ? strings{"TARVIK_LOGIN_PASSWORD_FD=3"} : strings{};
        const pid_t run = start_program(tmpfs_copy, {tmpfs_copy, crd, "nobody", "mount"}, env, [&] {
            return !login_password || (dup2(pw[0], 3) == 3 && (pw[0] == 3 || close(pw[0]) == 0));
        });
        close(pw[0]);
        ASSERT_GT(run, 0);
        eventually([&] { return !read_file(slow_pid).empty(); }, 5);
        const std::string helper_text = read_file(slow_pid);
        ASSERT_FALSE(helper_text.empty()) << "the slow helper never started";
        const pid_t helper = std::stoi(helper_text);
        ASSERT_EQ(kill(run, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(run, &status, 0), run);
        const unique_fd lock(open(("/run/tarvik/.mounts-" + std::to_string(nobody.uid)).c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(lock.get(), 0) << std::strerror(errno);
        EXPECT_NE(flock(lock.get(), LOCK_EX | LOCK_NB), 0) << "the lock went with the run";
        EXPECT_EQ(errno, EWOULDBLOCK);
        kill(helper, SIGKILL);
        eventually([&] { return flock(lock.get(), LOCK_EX | LOCK_NB) == 0; }, 5);
        EXPECT_EQ(flock(lock.get(), LOCK_EX | LOCK_NB), 0) << "the helper's end let go of nothing";
    }
}

// The first run after boot makes root's state directory. A caller's umask
// of 0777 must not leave one that every later run and login refuses.
TEST_F(privileged, state_directory_made_under_the_callers_umask_is_root_s_0700)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    run_options options;
    options.umask = 0777;
    run_result r = as_nobody(recording, {crd, "nobody", "mount"}, options);
    EXPECT_EQ(r.err, "");
    struct stat st {};
    ASSERT_EQ(stat("/run/tarvik", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, 0u);
    r = as_root(recording, {crd, "nobody", "mount"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_record(record).size(), 2u);
}

// Root's runs, the login module's at every login and logout among them,
// load the user database only for a run that will act or a refusal: its
// loading costs each of them time and memory.
TEST_F(privileged, root_run_with_nothing_to_do_reads_no_user_database)
{
    ASSERT_EQ(access("/usr/bin/strace", X_OK), 0) << "strace is missing: tests/run-all installs it";
    write_crd("//srv/a m\n", "someone-else");
    const std::string trace = "/home/.tarvik-test/trace";
    run_options options;
    options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    run_result r = run_program("/usr/bin/strace", {"strace", "-f", "-qq", "-e", "trace=openat,connect", "-o", trace,
                                                   real, crd, "nobody", "mount"},
                               options);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string traced = read_file(trace);
    // Root's run opens it one name at a time.
    std::string crd_name = "\"";
    crd_name.append(crd, crd.rfind('/') + 1);
    crd_name += '"';
    ASSERT_NE(traced.find(crd_name), std::string::npos) << "the trace shows no open of the crd-file: " << traced;
    for (const char* source : {"nsswitch.conf", "/etc/passwd", "nscd"})
        EXPECT_EQ(traced.find(source), std::string::npos) << source << " in " << traced;
}

// How often the traced process opened the kernel's mount table.
std::size_t mount_table_reads(const std::string& trace)
{
    std::size_t n = 0;
    for (std::size_t at = trace.find("/proc/self/mountinfo"); at != std::string::npos;
         at = trace.find("/proc/self/mountinfo", at + 1))
        ++n;
    return n;
}

// No run reads the whole mount table more than once, and none where the
// kernel answers for each mount by its ID: the user's count is kept between
// runs, and brought up to date by asking about the mounts made since. What
// the run mounts itself it keeps: a later entry counts it, and one on the
// same mount point finds it mounted, with no reading again.
TEST_F(privileged, a_run_reads_the_mount_table_once_and_keeps_what_it_mounted)
{
    ASSERT_EQ(access("/usr/bin/strace", X_OK), 0) << "strace is missing: tests/run-all installs it";
    for (const char* name : {"a", "b", "c"})
        make_dir(home + "/" + name);
    // Eight held: a and b make ten, and c would be the eleventh.
    for (int i = 0; i < 8; ++i) {
        const std::string path = victim + "/held" + std::to_string(i);
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        ASSERT_EQ(mount("held", path.c_str(), "tmpfs", 0, ("uid=" + std::to_string(nobody.uid)).c_str()), 0);
    }
    write_crd("//srv/a a\n//srv/again a\n//srv/b b\n//srv/c c\n");
    const std::string trace = "/home/.tarvik-test/trace";
    for (bool without_statmount : {false, true}) {
        SCOPED_TRACE(without_statmount ? "without statmount" : "with statmount");
        run_options options;
        options.without_statmount = without_statmount;
        options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
        run_result r = run_program("/usr/bin/strace", {"strace", "-qq", "-e", "trace=openat", "-o", trace, tmpfs_copy,
                                                       crd, "nobody", "mount"},
                                   options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "skipped /home/nobody/a: already mounted\n"
                         "skipped /home/nobody/c: the user already holds 10 mounts, at most 10 are allowed\n");
        EXPECT_TRUE(is_mount_root(home + "/a"));
        EXPECT_TRUE(is_mount_root(home + "/b"));
        EXPECT_FALSE(is_mount_root(home + "/c"));
        const bool table_only = without_statmount || table_path_run();
        EXPECT_EQ(mount_table_reads(read_file(trace)), table_only ? 1u : 0u) << read_file(trace);

        r = run_program("/usr/bin/strace", {"strace", "-qq", "-e", "trace=openat", "-o", trace, tmpfs_copy, crd,
                                            "nobody", "umount"},
                        options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(is_mount_root(home + "/a"));
        EXPECT_FALSE(is_mount_root(home + "/b"));
        EXPECT_EQ(mount_table_reads(read_file(trace)), table_only ? 1u : 0u) << read_file(trace);
    }
}

// A logout at a site of tickets alone (no password line for the user)
// unmounts what the user holds, and reads no mount table to tell which
// entries those are: on a terminal server it holds thousands of mounts.
TEST_F(privileged, an_unmount_of_ticket_entries_reads_no_mount_table)
{
    ASSERT_EQ(access("/usr/bin/strace", X_OK), 0) << "strace is missing: tests/run-all installs it";
    make_dir(home + "/k");
    mount_share(home + "/k");
    write_crd("//srv/k k -o sec=krb5\n", "someone-else");
    const std::string trace = "/home/.tarvik-test/trace";
    run_options options;
    options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    const run_result r = run_program(
        "/usr/bin/strace", {"strace", "-qq", "-e", "trace=openat", "-o", trace, tmpfs_copy, crd, "nobody", "umount"},
        options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(is_mount_root(home + "/k"));
    EXPECT_EQ(mount_table_reads(read_file(trace)), table_path_run() ? 1u : 0u) << read_file(trace);
}

} // namespace
