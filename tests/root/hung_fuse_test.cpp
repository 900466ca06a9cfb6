// SPDX-License-Identifier: MIT
// A home, or a mount point, on a FUSE file system that a user serves, whose
// server never answers a lookup: root's run must not look into it, and so
// must not hang. The server gives up after 8 s, so that a run that did hang
// ends, and the test fails on its time instead of hanging.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>

#include "fixtures/fuse_server.hpp"
#include "fixtures/private_home.hpp"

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

} // namespace
