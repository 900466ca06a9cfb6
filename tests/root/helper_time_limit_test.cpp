// SPDX-License-Identifier: MIT
// A helper that never ends, as on a server that never answers: tarvik ends
// it, with everything it started, after the helper time limit (2 s in the
// test copies), skips the other entries on that server and goes on with
// the rest.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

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

} // namespace
