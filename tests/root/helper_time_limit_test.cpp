// SPDX-License-Identifier: MIT
// A helper that never ends, as on a server that never answers: tarvik ends
// it, with everything it started, after the helper time limit (2 s in the
// test copies), skips the other entries on that server and goes on with
// the rest.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixtures/fuse_server.hpp"
#include "fixtures/private_home.hpp"

namespace {

using time_limit = private_home;

// Kills whatever the hung stand-in left, however the test ends.
struct hang_leftovers {
    ~hang_leftovers()
    {
        std::istringstream pids(read_file("/home/.tarvik-test/hang.pids"));
        for (long pid; pids >> pid;)
            kill(static_cast<pid_t>(pid), SIGKILL);
    }
};

TEST_F(time_limit, a_hung_helper_is_ended_with_all_it_started_and_its_server_skipped)
{
    struct caller {
        const char* name;
        bool root;
    };
    for (const caller& c : {caller{"root, as the login runs it", true}, caller{"the user", false}}) {
        SCOPED_TRACE(c.name);
        const hang_leftovers leftovers;
        ASSERT_TRUE(clear_record());
        unlink("/home/.tarvik-test/hang.pids");
        for (const char* name : {"m1", "m2", "m3", "m4"})
            make_dir(home + "/" + name);
        const int log = private_dev_log();
        ASSERT_GE(log, 0);
        // The same server named again in other letters, and one beside it.
        write_crd("//dead/a@hang m1\n//DEAD/b m2\n//live/c m3\n//dead.example/d m4\n");
        timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        run_result r = c.root ? as_root(recording, {crd, "nobody", "mount"}) : as_nobody(recording, {crd, "nobody", "mount"});
        clock_gettime(CLOCK_MONOTONIC, &end);
        EXPECT_EQ(r.status, 1);
        EXPECT_LT(end.tv_sec - start.tv_sec, 10) << "the run waited for the hung helper";
        EXPECT_EQ(r.err, "/home/nobody/m1: mount helper timed out after 2 s\n"
                         "skipped /home/nobody/m2: a mount helper for the same server timed out\n");
        // No helper for the skipped entry; the rest of the run went on.
        std::vector<invocation> runs = read_record(record);
        ASSERT_EQ(runs.size(), 3u);
        EXPECT_EQ(runs[0].arguments[0], "//dead/a@hang");
        EXPECT_EQ(runs[1].arguments[0], "//live/c");
        EXPECT_EQ(runs[2].arguments[0], "//dead.example/d");
        // The helper ignored SIGTERM; its child in its group and its
        // grandchild in a session of its own are gone with it, reaped.
        std::istringstream pids(read_file("/home/.tarvik-test/hang.pids"));
        int gone = 0;
        for (long pid; pids >> pid;) {
            EXPECT_EQ(kill(static_cast<pid_t>(pid), 0), -1) << "process " << pid << " outlived the run";
            gone += errno == ESRCH;
        }
        EXPECT_EQ(gone, 3);
        const strings logged = read_datagrams(log);
        EXPECT_GT(count_containing(logged, "share //dead/a@hang on /home/nobody/m1: mount helper timed out after 2 s"), 0u);
        EXPECT_GT(count_containing(logged, "share //DEAD/b on /home/nobody/m2: skipped: a mount helper for the same "
                                           "server timed out"),
                  0u);
        // The next case starts afresh.
        ASSERT_EQ(umount2("/dev", MNT_DETACH), 0);
        dev_mounted = false;
        close(log_fd);
        log_fd = -1;
        for (const char* name : {"m1", "m2", "m3", "m4"})
            rmdir((home + "/" + name).c_str());
    }
}

// A helper stuck in the kernel, on a request that the user's FUSE server
// read and never answered, does not end on SIGKILL; nor does a process it
// left so. The run waits for it a short grace, logs that it is left
// running, and goes on: neither the run nor the mounts lock it holds lasts
// as long as the server keeps it.
TEST_F(time_limit, a_helper_that_does_not_end_on_sigkill_is_left_after_a_grace)
{
    SKIP_WITHOUT_FUSE();
    struct stuck_case {
        const char* name;
        const char* share;
        const char* said;
        const char* logged;
        long seconds;  // at most, with some room
    };
    const std::string left =
        "; the helper or a process it left had not ended 2 s after it was killed, and is left to be reaped";
    const stuck_case cases[] = {
        // The limit (2 s), SIGTERM's grace (1 s) and SIGKILL's (2 s).
        {"the helper", "//dead/a@stuck", "/home/nobody/m1: mount helper timed out after 2 s\n",
         "share //dead/a@stuck on /home/nobody/m1: mount helper timed out after 2 s", 8},
        {"a process the helper left", "//dead/a@leftstuck", "", "share //dead/a@leftstuck on /home/nobody/m1: mounted",
         5},
    };
    ASSERT_EQ(mkdir("/home/.stuck", 0755), 0);
    for (const char* name : {"m1", "m2"})
        make_dir(home + "/" + name);
    const int log = private_dev_log();
    ASSERT_GE(log, 0);
    for (const stuck_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(clear_record());
        unlink("/home/.tarvik-test/stuck.pid");
        fuse_server server;
        ASSERT_TRUE(server.start("/home/.stuck", "fuse.sshfs", nobody.uid, nobody.gid, 40)) << std::strerror(errno);
        write_crd(std::string(c.share) + " m1\n//live/b m2\n");
        timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        run_result r = as_root(recording, {crd, "nobody", "mount"});
        clock_gettime(CLOCK_MONOTONIC, &end);
        EXPECT_LE(end.tv_sec - start.tv_sec, c.seconds) << "the run waited for the stuck process";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.said);
        std::vector<invocation> runs = read_record(record);
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[1].arguments[0], "//live/b");
        const pid_t stuck = static_cast<pid_t>(std::atol(read_file("/home/.tarvik-test/stuck.pid").c_str()));
        ASSERT_GT(stuck, 0);
        EXPECT_EQ(status_field(stuck, "State").substr(0, 1), "D") << "it was not stuck, or the run outwaited it";
        const strings logged = read_datagrams(log);
        EXPECT_EQ(count_containing(logged, c.logged + left), 1u) << testing::PrintToString(logged);
        // Once the server gives up, it ends.
        server.end();
        EXPECT_TRUE(
            eventually([&] { return kill(stuck, 0) != 0 || status_field(stuck, "State").substr(0, 1) == "Z"; }, 10));
    }
}

// The skip names the dead server whether or not the entry's mount point
// was made: a run does not make one for an entry it skips.
TEST_F(time_limit, an_entry_skipped_for_its_server_says_so_without_its_mount_point)
{
    const hang_leftovers leftovers;
    make_dir(home + "/m1");
    write_crd("//dead/a@hang m1\n//dead/b m2\n");
    run_result r = as_root(recording, {crd, "nobody", "mount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "/home/nobody/m1: mount helper timed out after 2 s\n"
                     "crd-file line 5: skipped: a mount helper for the same server timed out\n");
    EXPECT_EQ(access((home + "/m2").c_str(), F_OK), -1) << "made a mount point for a skipped entry";
}

} // namespace
