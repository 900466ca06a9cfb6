// SPDX-License-Identifier: MIT
// A home, or a mount point, on a FUSE file system that a user serves, whose
// server never answers a lookup: root's run must not look into it, and so
// must not hang. The server gives up after 8 s, so that a run that did hang
// ends, and the test fails on its time instead of hanging.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures/fuse_server.hpp"
#include "fixtures/harness.hpp"
#include "fixtures/private_home.hpp"
#include "system/mount_view.hpp"
#include "system/unique_fd.hpp"

namespace {

using fuse_home = private_home;

long seconds_since(const timespec& start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec - start.tv_sec;
}

TEST_F(fuse_home, a_users_file_system_is_never_looked_into)
{
    SKIP_WITHOUT_FUSE();
    struct served {
        const char* name;
        const char* fuse_on;  // below the home
        const char* type;
        const char* mode;
        bool by_nobody;
        const char* said;
    };
    const served cases[] = {
        {"home, at login", "", "fuse", "mount", false, "crd-file line 4: skipped: on a file system of the user's\n"},
        {"home, by the user", "", "fuse.sshfs", "mount", true, "crd-file line 4: skipped: on a file system of the user's\n"},
        {"home, at logout", "", "fuse.sshfs", "umount", false, "crd-file line 4: skipped: on a file system of the user's\n"},
        // The helper would start inside it: its fchdir asks for access.
        {"mount point, at login", "/m", "fuse.rclone", "mount", false,
         "skipped /home/nobody/m: on a file system of the user's\n"},
    };
    for (const served& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(clear_record());
        write_crd("//srv/a m\n");
        if (std::string(c.fuse_on) == "/m")
            make_dir(home + "/m");
        fuse_server server;
        ASSERT_TRUE(server.start(home + c.fuse_on, c.type, nobody.uid, nobody.gid, 8)) << std::strerror(errno);
        // Its attributes as the user's own listing would have cached them:
        // a directory of the user's.
        struct stat st;
        ASSERT_EQ(stat((home + c.fuse_on).c_str(), &st), 0) << std::strerror(errno);
        ASSERT_EQ(st.st_uid, nobody.uid);
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        run_result r = c.by_nobody ? as_nobody(recording, {crd, "nobody", c.mode})
                                   : as_root(recording, {crd, "nobody", c.mode});
        EXPECT_LT(seconds_since(start), 4) << "the run waited for the user's file system";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.said);
        EXPECT_EQ(read_file(record), "") << "a helper ran";
        server.end();
        rmdir((home + "/m").c_str());
    }
}

// The paths root walks to tell the administrator's crd-files, and a
// crd-file root's own run is named: a FUSE mount of the user's on the
// administrator's directory (one a group of users may write takes one),
// whose server never answers GETATTR, is judged by its mount first and
// asked nothing. A file of root's elsewhere is then read with the caller's
// rights, as any other; root's own run refuses a crd-file on such a mount.
TEST_F(fuse_home, the_crd_files_paths_ask_no_users_file_system)
{
    SKIP_WITHOUT_FUSE();
    make_dir(home + "/m");
    const std::string dir = TEST_CRD_DIR;
    ASSERT_EQ(mkdir(dir.c_str(), 0775), 0);
    const std::string elsewhere = "/home/.elsewhere.crd";
    write_file(elsewhere, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/a m\n[USERS]\nnobody pw\n", 0644);
    fuse_server over_dir;
    over_dir.says = fuse_server::attributes::none;
    ASSERT_TRUE(over_dir.start(dir, "fuse.sshfs", nobody.uid, nobody.gid, 8)) << std::strerror(errno);
    ASSERT_TRUE(clear_record());
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    run_result r = as_nobody(recording, {elsewhere, "nobody", "mount"});
    EXPECT_LT(seconds_since(start), 4) << "the run waited for the user's file system";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(read_file(record), "") << "no helper ran: " << r.err;

    // Served: its lookups answered, its GETATTR never.
    const std::string served = home + "/f";
    make_dir(served);
    fuse_server file_server;
    file_server.serve_file = true;
    file_server.says = fuse_server::attributes::none;
    ASSERT_TRUE(file_server.start(served, "fuse.sshfs", nobody.uid, nobody.gid, 8)) << std::strerror(errno);
    ASSERT_TRUE(clear_record());
    clock_gettime(CLOCK_MONOTONIC, &start);
    r = as_root(recording, {served + "/x.crd", "nobody", "mount"});
    EXPECT_LT(seconds_since(start), 4) << "root's run waited for the user's file system";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "crdfile doesn't exist\n");
    EXPECT_EQ(read_file(record), "") << "a helper ran";
    file_server.end();
    over_dir.end();
}

// A crd-file root is named in a directory a group of users may write, on
// which one of them mounted a FUSE file system whose server answers
// nothing: root's run is asked to look a name up in it. It must refuse,
// at once, rather than wait for the user's server.
TEST_F(fuse_home, roots_run_names_a_crd_file_below_a_users_hung_file_system)
{
    SKIP_WITHOUT_FUSE();
    make_dir(home + "/m");
    const std::string dir = TEST_CRD_DIR;
    ASSERT_EQ(mkdir(dir.c_str(), 0775), 0);
    fuse_server over_dir;
    over_dir.says = fuse_server::attributes::none;
    ASSERT_TRUE(over_dir.start(dir, "fuse.sshfs", nobody.uid, nobody.gid, 8)) << std::strerror(errno);
    ASSERT_TRUE(clear_record());
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const run_result r = as_root(recording, {dir + "/site.crd", "nobody", "mount"});
    EXPECT_LT(seconds_since(start), 4) << "root's run waited for the user's file system: " << r.err;
    // As a crd-file found on the user's file system is refused.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "crdfile doesn't exist\n");
    EXPECT_EQ(read_file(record), "") << "a helper ran";
    over_dir.end();
}

// tarvik-check looks for a second set-user-ID tarvik in each directory of
// PATH: one there that a user serves from a FUSE file system which never
// answers (their ~/bin, in an administrator's PATH) must not hold the check,
// and no copy on it counts, since a user's mount runs nothing set-user-ID.
// Nor one reached through a link of the administrator's, absolute or not.
TEST_F(fuse_home, a_path_entry_on_a_users_hung_file_system_holds_no_check)
{
    SKIP_WITHOUT_FUSE();
    const std::string bin = home + "/bin";
    make_dir(bin);
    write_crd("//srv/a m\n");
    ASSERT_EQ(symlink((bin + "/sub").c_str(), "/home/.admin-bin"), 0);
    ASSERT_EQ(symlink("../home/./nobody/bin/sub", "/home/.admin-bin-relative"), 0);
    fuse_server server;
    server.says = fuse_server::attributes::none;
    ASSERT_TRUE(server.start(bin, "fuse.sshfs", nobody.uid, nobody.gid, 8)) << std::strerror(errno);
    run_options planted;
    planted.environment = {"PATH=" + bin + ":/home/.admin-bin:/home/.admin-bin-relative:/usr/bin:/bin"};
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const run_result r = run_program(TARVIK_CHECK_BIN, {"tarvik-check", crd, "nobody"}, planted);
    EXPECT_LT(seconds_since(start), 4) << "the check waited for the user's file system: " << r.err;
    EXPECT_EQ(r.err.find(bin), std::string::npos) << r.err;
    server.end();
}

// Without statmount, a mount is judged by its ID in the one reading of the
// table; but an ID the kernel freed goes to the next mount made, and the
// run's own unmount frees one. A user who mounts a FUSE file system right
// after the run detached their share (on the next mount point, say) gets
// the share's ID: the reading still calls it the share, and root would ask
// the user's server, which never answers, about it.
TEST_F(fuse_home, an_id_the_run_freed_is_not_judged_by_the_old_reading)
{
    SKIP_WITHOUT_FUSE();
    make_dir(home + "/a");
    make_dir(home + "/b");
    bool reused = false;
    for (int attempt = 0; attempt < 20 && !reused; ++attempt) {
        mount_share(home + "/a");
        mount_view view;
        use_table_only(view);
        unique_fd share(open((home + "/a").c_str(), O_PATH | O_CLOEXEC));
        ASSERT_GE(share.get(), 0);
        const mount_facts facts = mount_facts_of(view, share.get());
        ASSERT_EQ(facts.judgement, mount_judgement::ok);
        share.reset(-1);
        ASSERT_EQ(umount2((home + "/a").c_str(), MNT_DETACH), 0) << std::strerror(errno);
        note_unmounted(view, facts);

        fuse_server server;
        server.says = fuse_server::attributes::none;
        ASSERT_TRUE(server.start(home + "/b", "fuse.sshfs", nobody.uid, nobody.gid, 8)) << std::strerror(errno);
        const unique_fd served(open((home + "/b").c_str(), O_PATH | O_CLOEXEC));
        ASSERT_GE(served.get(), 0);
        struct statx sx;
        ASSERT_EQ(statx(served.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &sx), 0);
        reused = sx.stx_mnt_id == facts.id;
        if (reused) {
            EXPECT_NE(judge_mount_of(view, served.get()), mount_judgement::ok)
                << "the user's FUSE mount was judged as the share whose ID it took";
        }
        server.end();
    }
    if (!reused)
        GTEST_SKIP() << "the kernel gave no new mount a freed ID in 20 tries";
}

// Without statmount, a mount listed in the run's reading may be freed since
// by anyone (the user's own run unmounting a share, a colluding user's, an
// automount's expiry), and the next mount made, a FUSE file system of the
// user's on their home, takes its ID: the reading still calls it the share.
// Only a reading made since the last change may judge a mount the run holds
// nothing of.
TEST_F(fuse_home, an_id_freed_by_anyone_after_the_reading_is_not_judged_by_it)
{
    SKIP_WITHOUT_FUSE();
    make_dir(home + "/a");
    make_dir(home + "/b");
    const unique_fd root(open("/", O_PATH | O_CLOEXEC));
    ASSERT_GE(root.get(), 0);
    bool reused = false;
    for (int attempt = 0; attempt < 20 && !reused; ++attempt) {
        mount_share(home + "/a");
        struct statx sx;
        ASSERT_EQ(statx(AT_FDCWD, (home + "/a").c_str(), AT_STATX_DONT_SYNC, STATX_MNT_ID, &sx), 0);
        const std::uint64_t freed = sx.stx_mnt_id;
        mount_view view;
        use_table_only(view);
        ASSERT_EQ(judge_mount_of(view, root.get()), mount_judgement::ok);
        ASSERT_EQ(view.table_reads, 1);
        ASSERT_EQ(umount2((home + "/a").c_str(), 0), 0) << std::strerror(errno);

        fuse_server server;
        server.says = fuse_server::attributes::none;
        ASSERT_TRUE(server.start(home + "/b", "fuse.sshfs", nobody.uid, nobody.gid, 8)) << std::strerror(errno);
        const unique_fd served(open((home + "/b").c_str(), O_PATH | O_CLOEXEC));
        ASSERT_GE(served.get(), 0);
        ASSERT_EQ(statx(served.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &sx), 0);
        reused = sx.stx_mnt_id == freed;
        if (reused) {
            const mount_facts facts = mount_facts_of(view, served.get());
            EXPECT_EQ(facts.judgement, mount_judgement::users_file_system)
                << "the user's FUSE mount was judged as the share whose ID it took: " << facts.type;
        }
        server.end();
    }
    if (!reused)
        GTEST_SKIP() << "the kernel gave no new mount a freed ID in 20 tries";
}

// A share the run mounted is known by its ID for the rest of the run. An
// unmount run takes no lock: the user's own may detach the share at once,
// freeing that ID for a FUSE mount of theirs made next, which the run must
// not then take for its share.
TEST_F(fuse_home, an_id_of_the_runs_share_freed_by_another_run_is_not_judged_as_the_share)
{
    SKIP_WITHOUT_FUSE();
    make_dir(home + "/a");
    make_dir(home + "/b");
    const unique_fd at_home(open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(at_home.get(), 0);
    // The kernel gives the lowest free ID: the share's, once it is freed.
    for (int attempt = 0; attempt < 20; ++attempt) {
        mount_view view;
        use_table_only(view);
        ASSERT_EQ(judge_mount_of(view, at_home.get()), mount_judgement::ok);
        mount_share(home + "/a");
        unique_fd point(open((home + "/a").c_str(), O_PATH | O_CLOEXEC));
        ASSERT_GE(point.get(), 0);
        note_mounted(view, point.get(), "tmpfs", nobody.uid, true);
        ASSERT_EQ(view.own.size(), 1u);
        const std::uint64_t shares = view.own[0].id;
        point.reset();
        ASSERT_EQ(umount2((home + "/a").c_str(), MNT_DETACH), 0) << std::strerror(errno);

        fuse_server server;
        server.says = fuse_server::attributes::none;
        ASSERT_TRUE(server.start(home + "/b", "fuse.sshfs", nobody.uid, nobody.gid, 8)) << std::strerror(errno);
        const unique_fd served(open((home + "/b").c_str(), O_PATH | O_CLOEXEC));
        ASSERT_GE(served.get(), 0);
        struct statx sx;
        ASSERT_EQ(statx(served.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &sx), 0);
        const mount_facts facts = mount_facts_of(view, served.get());
        EXPECT_EQ(facts.judgement, mount_judgement::users_file_system)
            << (sx.stx_mnt_id == shares ? "the user's FUSE mount was judged as the run's share whose ID it took"
                                        : "the user's FUSE mount was not told");
        EXPECT_FALSE(facts.own);
        server.end();
    }
}

// What keeps the table path to one reading a run: a mount judged by a
// fresh line is pinned, and judged by that again, with no reading, however
// the table changes; one not pinned, met after a change, costs a reading.
// The pin blocks no unmount of the run's and goes with it. The user's
// first count is of a fresh reading too: a share mounted after the reading
// (by a run of theirs that held the mounts lock while the crd-file's walk
// read the table) is counted.
TEST_F(fuse_home, a_reading_is_trusted_only_while_fresh_or_for_a_pinned_mount)
{
    make_dir(home + "/x");
    const unique_fd at_home(open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const unique_fd proc(open("/proc", O_PATH | O_CLOEXEC));
    ASSERT_GE(at_home.get(), 0);
    ASSERT_GE(proc.get(), 0);
    mount_view view;
    use_table_only(view);
    ASSERT_EQ(judge_mount_of(view, at_home.get()), mount_judgement::ok);
    const int held = user_mounts_held(view, "tmpfs", nobody.uid);
    ASSERT_GE(held, 0);
    EXPECT_EQ(view.table_reads, 1);

    mount_share(home + "/x");
    EXPECT_EQ(user_mounts_held(view, "tmpfs", nobody.uid), held + 1) << "a share mounted since was not counted";
    unique_fd share(open((home + "/x").c_str(), O_PATH | O_CLOEXEC));
    ASSERT_GE(share.get(), 0);
    const mount_facts facts = mount_facts_of(view, share.get());
    EXPECT_EQ(facts.type, "tmpfs");
    const int reads = view.table_reads;
    ASSERT_EQ(umount2((home + "/x").c_str(), MNT_DETACH), 0) << "a pinned mount: " << std::strerror(errno);
    note_unmounted(view, facts);
    for (const mount_pin& pin : view.pins)
        EXPECT_NE(pin.id, facts.id) << "the run's unmounted share is still pinned";
    share.reset();

    const unique_fd dir(open((home + "/x").c_str(), O_PATH | O_CLOEXEC));
    ASSERT_GE(dir.get(), 0);
    for (int fd : {dir.get(), at_home.get()})
        EXPECT_EQ(judge_mount_of(view, fd), mount_judgement::ok);
    EXPECT_EQ(view.table_reads, reads) << "a pinned mount cost a reading";
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(mount_facts_of(view, proc.get()).type, "proc");
    EXPECT_EQ(view.table_reads, reads + 1) << "a mount not pinned was judged by a stale reading, or read twice";
}

// The reverse: the user unmounts a FUSE file system of theirs after the
// run read the table, and the helper's share takes its ID. The reading
// lists that ID as the user's FUSE mount, which no count holds: the new
// share must still count among the user's mounts (at most 10), with the
// kernel's answers as with the table alone.
TEST_F(fuse_home, a_share_that_took_a_listed_id_still_counts)
{
    SKIP_WITHOUT_FUSE();
    make_dir(home + "/f");
    make_dir(home + "/m");
    const char* types = "cifs,smb3,tmpfs";
    for (bool table_only : {false, true}) {
        SCOPED_TRACE(table_only ? "table only" : "as the kernel has it");
        bool reused = false;
        for (int attempt = 0; attempt < 20 && !reused; ++attempt) {
            fuse_server server;
            ASSERT_TRUE(server.start(home + "/f", "fuse.sshfs", nobody.uid, nobody.gid, 8)) << std::strerror(errno);
            mount_view view;
            if (table_only)
                use_table_only(view);
            const int before = user_mounts_held(view, types, nobody.uid);
            ASSERT_GE(before, 0);
            struct statx sx;
            ASSERT_EQ(statx(AT_FDCWD, (home + "/f").c_str(), AT_STATX_DONT_SYNC, STATX_MNT_ID, &sx), 0);
            const std::uint64_t freed = sx.stx_mnt_id;
            server.end();
            mount_share(home + "/m");
            const unique_fd point(open((home + "/m").c_str(), O_PATH | O_CLOEXEC));
            ASSERT_GE(point.get(), 0);
            ASSERT_EQ(statx(point.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &sx), 0);
            reused = sx.stx_mnt_id == freed;
            if (reused) {
                note_mounted(view, point.get(), types, nobody.uid, true);
                EXPECT_EQ(user_mounts_held(view, types, nobody.uid), before + 1)
                    << "the share that took the user's old mount's ID was not counted";
            }
            ASSERT_EQ(umount2((home + "/m").c_str(), MNT_DETACH), 0);
        }
        if (!reused)
            GTEST_SKIP() << "the kernel gave no new mount a freed ID in 20 tries";
    }
}

} // namespace
