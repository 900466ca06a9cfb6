// SPDX-License-Identifier: MIT
// What Active Directory sites write into a crd-file: read-only shares,
// shares for some users only, share names with blanks, service accounts.
// Read off the real helper's mount(2) call, or the stand-in's record.
// Needs root, like every private_home test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "private_home.hpp"
#include "traced_mount.hpp"

namespace {

using adsite = private_home;

void require_tracing()
{
    for (const char* tool : {"/usr/bin/strace", TARVIK_MOUNT_HELPER})
        ASSERT_EQ(access(tool, X_OK), 0) << tool << " is missing: tests/run-all installs strace and cifs-utils";
}

// ro and noexec reach the kernel as mount flags, never as data; an entry's
// rw replaces the file's ro.
TEST_F(adsite, ro_and_noexec_become_mount_flags_and_an_entrys_rw_replaces_ro)
{
    require_tracing();
    make_dir(home + "/m");
    write_file(crd, "[MOUNT-CMD]\nmount.cifs -o ro,vers=3.0\n[MOUNTS]\n"
                    "//127.0.0.1/a m -o noexec\n"
                    "//127.0.0.1/b m -o rw\n"
                    "[USERS]\nnobody pw\n");
    give_crd_to_nobody();
    const std::string trace = "/home/.tarvik-test/trace";
    for (bool root_run : {true, false}) {
        SCOPED_TRACE(root_run ? "root for the user" : "the user");
        run_result r = traced_run(root_run, "mount", trace);
        EXPECT_EQ(r.status, 1) << r.err;
        std::vector<traced_mount> mounts = traced_mounts(read_file(trace));
        ASSERT_EQ(mounts.size(), 2u) << read_file(trace);
        EXPECT_EQ(mounts[0].source, "//127.0.0.1/a");
        EXPECT_EQ(mounts[1].source, "//127.0.0.1/b");
        for (const char* flag : {"MS_RDONLY", "MS_NOSUID", "MS_NODEV", "MS_NOEXEC"})
            EXPECT_NE(mounts[0].flags.find(flag), std::string::npos) << flag << ": " << mounts[0].flags;
        for (const char* flag : {"MS_NOSUID", "MS_NODEV"})
            EXPECT_NE(mounts[1].flags.find(flag), std::string::npos) << flag << ": " << mounts[1].flags;
        for (const char* flag : {"MS_RDONLY", "MS_NOEXEC"})
            EXPECT_EQ(mounts[1].flags.find(flag), std::string::npos) << flag << ": " << mounts[1].flags;
        for (const traced_mount& m : mounts) {
            EXPECT_EQ(items_starting(m.data, "vers=3.0"), 1u);
            for (const char* flag_item : {"ro", "rw", "noexec"}) {
                std::size_t exact = 0;
                for (const std::string& d : m.data)
                    exact += d == flag_item;
                EXPECT_EQ(exact, 0u) << flag_item;
            }
        }
    }
}

// "\040" is a blank of the share and of the mount name: the helper gets
// the share as one argument, and runs in the directory with the blank.
TEST_F(adsite, a_share_with_a_blank_reaches_the_helper_as_one_argument)
{
    make_dir(home + "/Project Files");
    write_crd("//srv/Project\\040Files Project\\040Files\n");
    run_result r = as_root(recording, {crd, "nobody", "mount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    std::vector<invocation> runs = read_record(record);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].arguments.size(), 3u);
    EXPECT_EQ(runs[0].arguments[0], "//srv/Project Files");
    EXPECT_EQ(runs[0].arguments[1], ".");
    EXPECT_EQ(runs[0].cwd, home + "/Project Files");

    // And the real helper hands it to the kernel so.
    require_tracing();
    write_crd("//127.0.0.1/Project\\040Files Project\\040Files\n");
    give_crd_to_nobody();
    const std::string trace = "/home/.tarvik-test/trace";
    r = traced_run(false, "mount", trace);
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<traced_mount> mounts = traced_mounts(read_file(trace));
    ASSERT_EQ(mounts.size(), 1u) << read_file(trace);
    EXPECT_EQ(mounts[0].source, "//127.0.0.1/Project Files");
}

} // namespace
