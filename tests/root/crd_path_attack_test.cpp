// SPDX-License-Identifier: MIT
// Attacks of an ordinary caller through the crd-file's path: files the
// caller may not read, links and another user's /proc entries on the way,
// and root-owned files that are not the administrator's. Needs root, like
// every private_home test.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixtures/private_home.hpp"

namespace {

using attack = private_home;

TEST_F(attack, crd_file_is_read_with_root_rights_only_when_it_is_an_administrators)
{
    make_dir(home + "/m");
    const std::string file = "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[USERS]\nnobody pw\n";
    const struct {
        const char* name;
        uid_t owner;  // 1: nobody
        mode_t mode;
        bool read;
    } cases[] = {
        {"root's, 0600", 0, 0600, true},
        {"root's, 0644", 0, 0644, true},
        {"root's, group-writable 0660", 0, 0660, false},
        {"root's, writable by others 0602", 0, 0602, false},
        {"another user's 0600", 12345, 0600, false},
        {"another user's 0644", 12345, 0644, true},
        {"the caller's own 0600", 1, 0600, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(clear_record());
        write_file(crd, file, c.mode);
        uid_t owner = c.owner == 1 ? nobody.uid : c.owner;
        ASSERT_EQ(chown(crd.c_str(), owner, owner == 0 ? 0 : nobody.gid), 0);
        run_result r = as_nobody(recording, {crd, "nobody", "mount"});
        EXPECT_EQ(r.status, c.read ? 1 : 0);
        EXPECT_EQ(r.err, c.read ? "" : "crdfile doesn't exist\n");
        EXPECT_EQ(read_record(record).size(), c.read ? 1u : 0u);
    }

    // Kernel pseudo files are never opened for reading, whoever calls:
    // /proc/kmsg would block and swallow the kernel's messages.
    for (const char* pseudo : {"/proc/self/status", "/sys/kernel/uevent_seqnum", "/sys/fs/cgroup/cgroup.controllers"}) {
        if (access(pseudo, F_OK) != 0)
            continue;
        SCOPED_TRACE(pseudo);
        for (bool root_run : {false, true}) {
            run_result r = root_run ? as_root(recording, {pseudo, "nobody", "mount"})
                                    : as_nobody(recording, {pseudo, "nobody", "mount"});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "crdfile doesn't exist\n");
        }
    }
}

TEST_F(attack, callers_own_crd_file_never_unmounts_a_mount_made_for_someone_else)
{
    // Root's mount of an accepted type in the user's home, not made for
    // them: its root belongs to root.
    const std::string dept = home + "/dept";
    ASSERT_EQ(mkdir(dept.c_str(), 0755), 0);
    ASSERT_EQ(mount("admin-share", dept.c_str(), "tmpfs", 0, "mode=755,uid=0"), 0) << std::strerror(errno);
    const std::string own = home + "/own.crd";
    write_file(own, "[MOUNT-CMD]\nx\n[MOUNTS]\n//any/thing dept\n[USERS]\nnobody pw\n", 0600);
    ASSERT_EQ(chown(own.c_str(), nobody.uid, nobody.gid), 0);

    run_result r = as_nobody(recording, {own, "nobody", "umount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "skipped /home/nobody/dept: not owned by the user\n");
    EXPECT_TRUE(mount_source_listed("admin-share"));
    // Nor does root's run for the user, as the login module's: the name may
    // have been exchanged at logout with someone else's mount.
    r = as_root(recording, {own, "nobody", "umount"});
    EXPECT_EQ(r.err, "skipped /home/nobody/dept: not owned by the user\n");
    EXPECT_TRUE(mount_source_listed("admin-share"));
}

TEST_F(attack, crd_file_path_is_resolved_with_the_callers_rights)
{
    make_dir(home + "/m");
    // Readable itself, but behind a directory the caller may not search.
    const std::string private_dir = "/home/alice";
    ASSERT_EQ(mkdir(private_dir.c_str(), 0700), 0);
    ASSERT_EQ(chown(private_dir.c_str(), 12345, 12345), 0);
    const std::string file = private_dir + "/c.crd";
    write_file(file, "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[USERS]\nnobody alices-pw\n", 0644);
    ASSERT_EQ(chown(file.c_str(), 12345, 12345), 0);
    // An administrator's file behind such a directory, and the same file
    // reached through another process's descriptor.
    const std::string root_dir = "/home/.root-only";
    ASSERT_EQ(mkdir(root_dir.c_str(), 0700), 0);
    const std::string root_file = root_dir + "/c.crd";
    write_file(root_file, "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[USERS]\nnobody pw\n", 0600);
    int held = open(root_file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const std::string through_fd = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(held);
    for (const std::string& path : {file, root_file, through_fd}) {
        SCOPED_TRACE(path);
        run_result r = as_nobody(recording, {path, "nobody", "mount"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "crdfile doesn't exist\n");
    }
    close(held);
    EXPECT_TRUE(read_record(record).empty());
    // Root's runs, the login module's, read the administrator's file there.
    EXPECT_EQ(as_root(recording, {root_file, "nobody", "mount"}).status, 1);
    EXPECT_EQ(read_record(record).size(), 1u);
}

// With setfsuid alone, root's CAP_SYS_PTRACE stays in effect and follows
// /proc/PID/cwd and /proc/PID/root of any process: a directory the caller
// may not reach, or another mount namespace, is then open to them.
TEST_F(attack, crd_file_path_through_another_users_process_is_not_followed)
{
    make_dir(home + "/m");
    const std::string file = "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[USERS]\nnobody pw\n";
    // alice's 0700 home, with an open directory and a 0644 file inside.
    const uid_t alice = 12345;
    const std::string open_dir = "/home/alice/open";
    ASSERT_EQ(mkdir("/home/alice", 0700), 0);
    ASSERT_EQ(mkdir(open_dir.c_str(), 0755), 0);
    for (const std::string& p : {std::string("/home/alice"), open_dir})
        ASSERT_EQ(chown(p.c_str(), alice, alice), 0);
    write_file(open_dir + "/c.crd", file, 0644);
    ASSERT_EQ(chown((open_dir + "/c.crd").c_str(), alice, alice), 0);

    // A process of alice's sits in that directory; another, in a user and
    // mount namespace of its own, has a file no other namespace sees.
    const std::string hidden = "/home/.tarvik-test";
    pid_t pids[2];
    child_guard guards[2] = {{-1}, {-1}};
    for (int i = 0; i < 2; ++i) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pids[i] = fork();
        ASSERT_GE(pids[i], 0);
        if (pids[i] == 0) {
            close(ready[0]);
            // Never holding the test's output open.
            int null_fd = open("/dev/null", O_RDWR);
            if (null_fd < 0 || dup2(null_fd, 1) < 0 || dup2(null_fd, 2) < 0)
                _exit(1);
            if (!become(alice, alice))
                _exit(1);
            if (i == 0 && chdir(open_dir.c_str()) != 0)
                _exit(1);
            if (i == 1) {
                int fd = -1;
                const std::string map = std::to_string(alice) + " " + std::to_string(alice) + " 1";
                // Dumpable again after setuid, so that /proc/self is its own.
                if (prctl(PR_SET_DUMPABLE, 1) != 0 || unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write_now("/proc/self/uid_map", map) ||
                    !write_now("/proc/self/setgroups", "deny") || !write_now("/proc/self/gid_map", map) ||
                    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    mount("alices-own", hidden.c_str(), "tmpfs", 0, "mode=755") != 0 ||
                    (fd = open((hidden + "/c.crd").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)) < 0 ||
                    write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size()) || close(fd) != 0)
                    _exit(1);
            }
            if (write(ready[1], "r", 1) != 1)
                _exit(1);
            execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
            _exit(1);
        }
        guards[i].pid = pids[i];
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1) << "alice's process " << i << " could not be made";
        close(ready[0]);
    }
    // The exec is done once the name is sleep's: only then is it
    // dumpable, as any process of alice's.
    for (pid_t pid : pids)
        eventually([pid] { return read_file("/proc/" + std::to_string(pid) + "/comm") == "sleep\n"; }, 1);

    for (const std::string& path : {"/proc/" + std::to_string(pids[0]) + "/cwd/c.crd",
                                    "/proc/" + std::to_string(pids[1]) + "/root" + hidden + "/c.crd"}) {
        SCOPED_TRACE(path);
        // Root's runs, the login module's, do reach it: the file is there.
        ASSERT_TRUE(clear_record());
        EXPECT_EQ(as_root(recording, {path, "nobody", "mount"}).status, 1);
        EXPECT_EQ(read_record(record).size(), 1u);
        ASSERT_EQ(unlink(record.c_str()), 0);
        run_result r = as_nobody(recording, {path, "nobody", "mount"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "crdfile doesn't exist\n");
        EXPECT_TRUE(read_record(record).empty());
    }
}

// doas trusts its own configuration file alone: so does the set-user-ID
// run. The tests' copies have /home/.crd as the administrator's crd-file
// and TEST_CRD_DIR as the administrator's directory.
TEST_F(attack, only_the_administrators_crd_files_are_read_with_root_rights)
{
    make_dir(home + "/m");
    const std::string file = "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[USERS]\nnobody pw\n";
    const std::string dir = TEST_CRD_DIR;
    const std::string elsewhere = "/home/.elsewhere";
    for (const std::string& d : {dir, dir + "/sub", elsewhere})
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    // Like /etc/shadow: root's, group shadow, 0640.
    const group* shadow = getgrnam("shadow");
    const gid_t shadow_gid = shadow != nullptr ? shadow->gr_gid : 42;
    write_file("/home/.shadow", file, 0640);
    ASSERT_EQ(chown("/home/.shadow", 0, shadow_gid), 0);
    for (const std::string& f : {crd, dir + "/x.crd", dir + "/sub/x.crd", elsewhere + "/c.crd"})
        write_file(f, file, 0600);
    // Links the user planted in their home.
    for (const auto& [link, target] : {std::pair{home + "/to-crd", crd}, std::pair{home + "/to-dir", dir + "/x.crd"}}) {
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), nobody.uid, nobody.gid), 0);
    }

    const struct {
        const char* name;
        std::string path;
        std::string loosened;  // made 0775 for this case only
        bool read;
    } cases[] = {
        {"like /etc/shadow", "/home/.shadow", "", false},
        {"root's 0600 elsewhere", elsewhere + "/c.crd", "", false},
        {"the configured file", crd, "", true},
        {"directly in the configured directory", dir + "/x.crd", "", true},
        {"in a subdirectory of it", dir + "/sub/x.crd", "", false},
        {"the configured directory group-writable", dir + "/x.crd", dir, false},
        {"a directory above the configured file group-writable", crd, "/home", false},
        {"the configured file through the user's link", home + "/to-crd", "", true},
        {"a file of the directory through the user's link", home + "/to-dir", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(clear_record());
        if (!c.loosened.empty()) {
            ASSERT_EQ(chmod(c.loosened.c_str(), 0775), 0);
        }
        run_result r = as_nobody(recording, {c.path, "nobody", "mount"});
        if (!c.loosened.empty()) {
            ASSERT_EQ(chmod(c.loosened.c_str(), 0755), 0);
        }
        EXPECT_EQ(r.status, c.read ? 1 : 0);
        EXPECT_EQ(r.err, c.read ? "" : "crdfile doesn't exist\n");
        EXPECT_EQ(read_record(record).size(), c.read ? 1u : 0u);
        // Root's runs read them all.
        ASSERT_TRUE(clear_record());
        EXPECT_EQ(as_root(recording, {c.path, "nobody", "mount"}).status, 1);
        EXPECT_EQ(read_record(record).size(), 1u);
    }

    // The configured name itself a link: its target is none of the
    // administrator's files.
    ASSERT_EQ(unlink(crd.c_str()), 0);
    ASSERT_EQ(symlink((elsewhere + "/c.crd").c_str(), crd.c_str()), 0);
    run_result r = as_nobody(recording, {crd, "nobody", "mount"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "crdfile doesn't exist\n");
}

} // namespace
