// SPDX-License-Identifier: MIT
// Attacks of an ordinary caller on the set-user-ID copy: a mount moved by a
// rename from the caller's own namespace, the mounts lock, options smuggled
// in a share, read off the real helper's mount(2) call, and mount points
// made under planted links. The crd-file's path: crd_path_attack_test.cpp.
// Needs root, like every private_home test.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixtures/private_home.hpp"
#include "fixtures/traced_helper.hpp"

namespace {

using attack = private_home;

// From a user and mount namespace of the caller's own, made before the
// share is mounted, the mounted directory is no mount point: the caller may
// exchange it with a link to a victim mount, and in our namespace the mount
// moves with the directory.
TEST_F(attack, mount_exchanged_with_a_link_from_the_callers_namespace_never_unmounts_the_victim)
{
    const std::string x = home + "/x";
    const std::string z = home + "/z";
    make_dir(x);
    make_link(z, victim);
    write_crd("//srv/a x\n");
    // The directory itself, wherever its name goes.
    int dir_fd = open(x.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    const std::string dir_path = "/proc/self/fd/" + std::to_string(dir_fd);

    child_guard guard{start_exchanging(nobody, x, z, true)};
    ASSERT_GT(guard.pid, 0) << "the caller's namespace could not be made";
    ASSERT_EQ(mount("victim-fs", victim.c_str(), "tmpfs", 0, nullptr), 0);

    int unmounted = 0;
    for (int i = 0; i < 300; ++i) {
        if (!mount_source_listed("own-share"))
            mount_share(dir_path, "own-share");
        run_result r = as_nobody(recording, {crd, "nobody", "umount"});
        ASSERT_EQ(r.status, 1);
        ASSERT_TRUE(mount_source_listed("victim-fs")) << "run " << i << " unmounted the victim: " << r.err;
        // Where the caller's own mount was not swapped away, it is gone and
        // nothing is said; where it was, it stays and the run says why.
        bool gone = !mount_source_listed("own-share");
        EXPECT_EQ(gone, r.err.empty()) << r.err;
        unmounted += gone;
    }
    close(dir_fd);
    EXPECT_GT(unmounted, 0);
}

// The same namespace trick with any directory the caller can write on the
// same file system: a root-owned team mount at /home/srv/teamdata whose
// directory its group may write. Between the check and the unmount the
// names change places, and an unmount by name would take the team's mount.
TEST_F(attack, mount_exchanged_with_a_team_directory_from_the_callers_namespace_never_unmounts_it)
{
    int log = private_dev_log();
    ASSERT_GE(log, 0);
    const std::string x = home + "/x";
    const std::string team = "/home/srv/teamdata";
    make_dir(x);
    for (const std::string& dir : {std::string("/home/srv"), team}) {
        ASSERT_EQ(mkdir(dir.c_str(), 0775), 0);
        ASSERT_EQ(chown(dir.c_str(), 0, nobody.gid), 0);
        ASSERT_EQ(chmod(dir.c_str(), 0775), 0);
    }
    write_crd("//srv/a x\n");
    int dir_fd = open(x.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    const std::string dir_path = "/proc/self/fd/" + std::to_string(dir_fd);
    // Wherever the exchanges left the team's directory.
    int team_fd = open(team.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(team_fd, 0);
    const std::string team_path = "/proc/self/fd/" + std::to_string(team_fd);

    // How fast the names change places depends on where the scheduler puts
    // the caller's process: a fresh one, and namespace, for every round.
    int unmounted = 0, exchanged = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Nothing may be mounted on either directory in the caller's new
        // namespace, or it could not rename them.
        for (const char* source : {"own-share", "team-fs"}) {
            if (mount_source_listed(source)) {
                ASSERT_EQ(umount2(source == std::string("team-fs") ? team_path.c_str() : dir_path.c_str(),
                                  MNT_DETACH), 0) << std::strerror(errno);
            }
        }
        child_guard guard{start_exchanging(nobody, x, team, true)};
        ASSERT_GT(guard.pid, 0) << "the caller's namespace could not be made";
        ASSERT_EQ(mount("team-fs", team_path.c_str(), "tmpfs", 0, "mode=775"), 0) << std::strerror(errno);

        for (int i = 0; i < 50; ++i) {
            if (!mount_source_listed("own-share"))
                mount_share(dir_path, "own-share");
            read_datagrams(log);
            run_result r = as_nobody(recording, {crd, "nobody", "umount"});
            ASSERT_EQ(r.status, 1);
            ASSERT_TRUE(mount_source_listed("team-fs")) << "run " << i << " unmounted the team's mount: " << r.err;
            bool gone = !mount_source_listed("own-share");
            std::size_t logged = count_containing(read_datagrams(log), ": share //srv/a on /home/nobody/x: unmounted");
            // The log says unmounted exactly when the caller's own mount went.
            ASSERT_EQ(logged, gone ? 1u : 0u) << "run " << i << ": " << r.err;
            unmounted += gone;
            exchanged += !gone;
        }
    }
    close(team_fd);
    close(dir_fd);
    EXPECT_GT(unmounted, 0);
    EXPECT_GT(exchanged, 0) << "the names never changed places";
}

// The lock on the user's mounts, which root's runs (each login's) wait on,
// is only ever held by a process that is root in full: one still the
// caller's could be stopped by them right after it took the lock, and hold
// up every login of theirs for ever.
TEST_F(attack, mounts_lock_is_held_only_by_a_process_root_in_full)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    give_crd_to_nobody();
    // Each lock, once taken, is held a second longer: time to see whose it
    // is.
    // LeakSanitizer cannot work under a tracer; other builds ignore this.
    pid_t run = start_program("/usr/bin/strace",
                              {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=flock", "-e",
                               "inject=flock:delay_exit=1000000", "-u", "nobody", real, crd, "nobody", "mount"},
                              {"ASAN_OPTIONS=detect_leaks=0"}, [] {
                                  int null_fd = open("/dev/null", O_RDWR);
                                  return null_fd >= 0 && dup2(null_fd, 1) >= 0 && dup2(null_fd, 2) >= 0;
                              });
    ASSERT_GE(run, 0);
    const std::string lock = "/run/tarvik/.mounts-" + std::to_string(nobody.uid);
    int seen = 0;
    int status = 0;
    while (waitpid(run, &status, WNOHANG) == 0) {
        struct stat st;
        if (stat(lock.c_str(), &st) == 0) {
            // /proc/locks lists every mount namespace's locks: the other
            // tests' private /run are tmpfs too, with the same small inode
            // numbers, so the device must match as well as the inode.
            char id[64];
            std::snprintf(id, sizeof id, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                          static_cast<unsigned long>(st.st_ino));
            const std::string locks = read_file("/proc/locks");
            for (std::size_t at = 0; at < locks.size();) {
                std::size_t end = locks.find('\n', at);
                const std::string line = locks.substr(at, end - at);
                at = end == std::string::npos ? locks.size() : end + 1;
                long holder = 0;
                char device[64] = "";
                if (std::sscanf(line.c_str(), "%*s FLOCK %*s %*s %ld %63s", &holder, device) != 2)
                    continue;
                if (std::string(device) != id)
                    continue;
                const std::string ids = status_field(static_cast<pid_t>(holder), "Uid");
                if (ids.empty())
                    continue;
                ++seen;
                EXPECT_EQ(ids.rfind("0\t", 0), 0u) << "held by a process of the caller's: " << line;
            }
        }
        usleep(10000);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_GT(seen, 0) << "the lock was never seen held";
}

TEST_F(attack, real_helper_mounts_for_the_user_nosuid_nodev_with_no_option_of_the_files)
{
    ASSERT_NO_FATAL_FAILURE(require_tracing());
    make_dir(home + "/m");
    write_crd("//127.0.0.1/s,uid=0,sec=krb5 m\n//127.0.0.1/s\\a,b=c m\n//127.0.0.1/s m\n");
    give_crd_to_nobody();
    const std::string trace = "/home/.tarvik-test/trace";
    const std::string uid = "uid=" + std::to_string(nobody.uid);
    const std::string gid = "gid=" + std::to_string(nobody.gid);
    for (bool root_run : {true, false}) {
        SCOPED_TRACE(root_run ? "root for the user" : "the user");
        run_result r = traced_run(root_run, "mount", trace);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("skipped /home/nobody/m: share holds a comma\n"
                             "skipped /home/nobody/m: share holds a comma\n"),
                  std::string::npos)
            << r.err;
        std::vector<traced_mount> mounts = traced_mounts(read_file(trace));
        ASSERT_EQ(mounts.size(), 1u) << read_file(trace);
        const traced_mount& m = mounts[0];
        EXPECT_NE(m.flags.find("MS_NOSUID"), std::string::npos) << m.flags;
        EXPECT_NE(m.flags.find("MS_NODEV"), std::string::npos) << m.flags;
        EXPECT_EQ(items_starting(m.items, "uid="), 1u);
        EXPECT_EQ(items_starting(m.items, "gid="), 1u);
        EXPECT_EQ(items_starting(m.items, uid), 1u);
        EXPECT_EQ(items_starting(m.items, gid), 1u);
        // cifs.upcall takes the user's Kerberos tickets, never root's.
        EXPECT_EQ(items_starting(m.items, "cruid="), 1u);
        EXPECT_EQ(items_starting(m.items, "cruid=" + std::to_string(nobody.uid)), 1u);
        EXPECT_EQ(items_starting(m.items, "sec="), 0u);
        EXPECT_EQ(items_starting(m.items, "prefixpath="), 0u);
        EXPECT_EQ(items_starting(m.items, "user=nobody"), 1u);
    }
}

// The crd-file's options go through the real helper: each validated one
// reaches mount(2) exactly once, the forced ones last, and a refused one
// never; tarvik's own option argument has the order mount.cifs needs.
TEST_F(attack, real_helper_gets_each_validated_option_once_and_no_refused_one)
{
    ASSERT_NO_FATAL_FAILURE(require_tracing());
    make_dir(home + "/m");
    write_file(crd, "[MOUNT-CMD]\nmount.cifs -o vers=3.0,domain=EXAMPLE,file_mode=0600\n[MOUNTS]\n"
                    "//127.0.0.1/a m -o domain=OTHER,seal,dir_mode=0700,nobrl\n"
                    "//127.0.0.1/b m -o uid=0\n"
                    "//127.0.0.1/c m -o hard\n"
                    "//127.0.0.1/d m -o seal,,nodev\n"
                    "//127.0.0.1/e m -o sec=none\n"
                    "//127.0.0.1/f m -o domain=A,cruid=0\n"
                    "[USERS]\nnobody pw\n");
    give_crd_to_nobody();
    const std::string trace = "/home/.tarvik-test/trace";
    const std::string uid = std::to_string(nobody.uid);
    const std::string gid = std::to_string(nobody.gid);
    const std::string argument = "-o,user=nobody,vers=3.0,domain=OTHER,seal,file_mode=0600,dir_mode=0700,nobrl,uid=" +
                                 uid + ",gid=" + gid + ",forceuid,forcegid,cruid=" + uid + ",nosuid,nodev";
    for (bool root_run : {true, false}) {
        SCOPED_TRACE(root_run ? "root for the user" : "the user");
        run_result r = traced_run(root_run, "mount,execve", trace);
        EXPECT_EQ(r.status, 1) << r.err;
        // The caller is told only the line: the option is file text.
        for (int line : {5, 6, 7, 8, 9})
            EXPECT_NE(r.err.find("crd-file line " + std::to_string(line) + ": an option is not allowed\n"),
                      std::string::npos)
                << r.err;
        for (const char* never : {"uid=0", "hard", "nodev\n", "sec=none", "cruid=0"})
            EXPECT_EQ(r.err.find(never), std::string::npos) << never << ": " << r.err;
        std::string traced = read_file(trace);
        std::size_t helper_runs = 0;
        for (std::size_t p = 0; (p = traced.find("execve(\"" TARVIK_MOUNT_HELPER "\"", p)) != std::string::npos; ++p)
            ++helper_runs;
        EXPECT_EQ(helper_runs, 1u) << traced;
        EXPECT_NE(traced.find("\"//127.0.0.1/a\", \".\", \"" + argument + "\"]"), std::string::npos) << traced;
        std::vector<traced_mount> mounts = traced_mounts(traced);
        ASSERT_EQ(mounts.size(), 1u) << traced;
        const traced_mount& m = mounts[0];
        EXPECT_NE(m.flags.find("MS_NOSUID"), std::string::npos) << m.flags;
        EXPECT_NE(m.flags.find("MS_NODEV"), std::string::npos) << m.flags;
        const struct {
            std::string item;
            std::size_t count;
        } items[] = {
            {"vers=3.0", 1}, {"domain=OTHER", 1}, {"seal", 1}, {"file_mode=0600", 1}, {"dir_mode=0700", 1},
            {"nobrl", 1}, {"uid=" + uid, 1}, {"gid=" + gid, 1}, {"forceuid", 1}, {"forcegid", 1},
            {"cruid=" + uid, 1}, {"user=nobody", 1},
        };
        for (const auto& i : items) {
            std::size_t exact = 0;
            for (const std::string& d : m.items)
                exact += d == i.item;
            EXPECT_EQ(exact, i.count) << i.item;
        }
        for (const char* prefix : {"vers=", "domain=", "file_mode=", "dir_mode=", "uid=", "gid=", "cruid=", "user="})
            EXPECT_EQ(items_starting(m.items, prefix), 1u) << prefix;
        for (const char* refused : {"hard", "sec=", "suid", "dev", "noperm", "multiuser"})
            EXPECT_EQ(items_starting(m.items, refused), 0u) << refused;
        EXPECT_EQ(items_starting(m.items, ""), m.items.size());
        for (const std::string& d : m.items)
            EXPECT_FALSE(d.empty());
    }
}

// Whether path is a directory made for nobody: theirs, mode 0700.
::testing::AssertionResult made_for_nobody(const std::string& path, const run_options& nobody)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return ::testing::AssertionFailure() << path << ": " << std::strerror(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != nobody.uid || st.st_gid != nobody.gid || (st.st_mode & 07777) != 0700)
        return ::testing::AssertionFailure() << path << ": mode " << std::oct << st.st_mode << std::dec << ", owner "
                                             << st.st_uid << ":" << st.st_gid;
    return ::testing::AssertionSuccess();
}

std::size_t entries_in(const std::string& dir)
{
    std::size_t n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            n += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
        closedir(d);
    }
    return n;
}

// A process of the user's plants a link to a victim directory, a hard link
// to a file and nothing, in turn, where the missing mount point is to be
// made, and removes what tarvik made: nothing is made outside the home,
// nothing is chowned, and every directory made is the user's.
TEST_F(attack, mount_point_made_under_planted_links_stays_in_the_home)
{
    const std::string x = home + "/x";
    const std::string file = home + "/f";
    write_file(file, "");
    ASSERT_EQ(chown(file.c_str(), 0, 0), 0);
    write_crd("//srv/a x\n");
    struct stat victim_before, file_before;
    ASSERT_EQ(lstat(victim.c_str(), &victim_before), 0);
    ASSERT_EQ(lstat(file.c_str(), &file_before), 0);
    const std::string victim_id = file_id(victim);
    const std::size_t home_entries = entries_in("/home");
    pid_t planter = fork();
    ASSERT_GE(pid_t{planter}, 0);
    if (planter == 0) {
        if (!become(nobody.uid, nobody.gid))
            _exit(1);
        for (;;) {
            (void)!symlink(victim.c_str(), x.c_str());
            unlink(x.c_str());
            // A directory removed and replaced by a hard link to root's file
            // (tmpfs lets the owner of the home link it: protected_hardlinks
            // aside, root's file here is in the user's own directory).
            rmdir(x.c_str());
            (void)!link(file.c_str(), x.c_str());
            unlink(x.c_str());
        }
    }
    {
        child_guard guard{planter};
        for (int i = 0; i < 300; ++i) {
            run_result r = as_nobody(recording, {crd, "nobody", "mount"});
            ASSERT_EQ(r.status, 1);
            EXPECT_TRUE(r.err.empty() || r.err == "skipped /home/nobody/x: is a symbolic link\n" ||
                        r.err == "skipped /home/nobody/x: not a directory\n" ||
                        r.err == "crd-file line 4: skipped: no such directory\n")
                << r.err;
            struct stat st;
            // One look: the planter may replace it right after.
            if (lstat(x.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                EXPECT_EQ(st.st_uid, nobody.uid);
                EXPECT_EQ(st.st_gid, nobody.gid);
                EXPECT_EQ(st.st_mode & 07777, 0700u);
            }
        }
    }
    for (const invocation& i : read_record(record))
        EXPECT_NE(i.cwd_id, victim_id);
    // The planter makes no directory: every helper run was in one tarvik made.
    EXPECT_GT(read_record(record).size(), 0u) << "no mount point was ever made and used";
    struct stat victim_after, file_after;
    ASSERT_EQ(lstat(victim.c_str(), &victim_after), 0);
    ASSERT_EQ(lstat(file.c_str(), &file_after), 0);
    EXPECT_EQ(entries_in(victim), 0u);
    EXPECT_EQ(victim_after.st_uid, victim_before.st_uid);
    EXPECT_EQ(victim_after.st_mode, victim_before.st_mode);
    EXPECT_EQ(file_after.st_uid, 0u);
    EXPECT_EQ(file_after.st_mode, file_before.st_mode);
    EXPECT_EQ(entries_in("/home"), home_entries);
}

// From the caller's own user and mount namespace, the mount point tarvik
// makes is exchanged, again and again, with a team directory of root's
// outside the home: the team directory is never mounted on, never gets a
// directory made in it, and keeps its owner.
TEST_F(attack, mount_point_made_while_exchanged_from_the_callers_namespace_is_only_ever_the_users)
{
    const std::string x = home + "/x";
    const std::string team = "/home/srv/teamdata";
    for (const std::string& dir : {std::string("/home/srv"), team}) {
        ASSERT_EQ(mkdir(dir.c_str(), 0775), 0);
        ASSERT_EQ(chown(dir.c_str(), 0, nobody.gid), 0);
        ASSERT_EQ(chmod(dir.c_str(), 0775), 0);
    }
    write_crd("//srv/a x\n");
    int team_fd = open(team.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(team_fd, 0);
    const std::string team_id = file_id(team);
    const std::string team_now = "/proc/self/fd/" + std::to_string(team_fd);
    std::size_t made = 0, used = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            child_guard guard{start_exchanging(nobody, x, team, true)};
            ASSERT_GT(guard.pid, 0) << "the caller's namespace could not be made";
            for (int i = 0; i < 30; ++i) {
                run_result r = as_nobody(recording, {crd, "nobody", "mount"});
                ASSERT_EQ(r.status, 1);
                EXPECT_TRUE(r.err.empty() || r.err == "skipped /home/nobody/x: not owned by the user\n")
                    << r.err;
            }
        }
        // The names stand still now: put the team's directory back, and
        // look at what was made.
        char where[4096];
        ssize_t n = readlink(team_now.c_str(), where, sizeof where - 1);
        ASSERT_GT(n, 0);
        where[n] = '\0';
        if (where == x) {
            ASSERT_EQ(renameat2(AT_FDCWD, x.c_str(), AT_FDCWD, team.c_str(), RENAME_EXCHANGE), 0);
        }
        struct stat st;
        ASSERT_EQ(fstatat(team_fd, "", &st, AT_EMPTY_PATH), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0775u);
        EXPECT_EQ(entries_in(team), 0u);
        if (lstat(x.c_str(), &st) == 0) {
            EXPECT_TRUE(made_for_nobody(x, nobody));
            ++made;
            ASSERT_EQ(rmdir(x.c_str()), 0);
        }
    }
    for (const invocation& i : read_record(record)) {
        EXPECT_NE(i.cwd_id, team_id);
        ++used;
    }
    close(team_fd);
    EXPECT_GT(made, 0u);
    EXPECT_GT(used, 0u);
}

} // namespace
