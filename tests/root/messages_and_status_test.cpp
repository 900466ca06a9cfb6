// SPDX-License-Identifier: MIT
// The program's messages and exit statuses, as any user can check them.
#include <gtest/gtest.h>

#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures/harness.hpp"

namespace {

const std::string usage = "usage: tarvik crd-file username mount|umount \n";
const std::string no_crd = "crdfile doesn't exist\n";

class program : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = make_temp_dir("tarvik-prog");
        const passwd* pw = getpwuid(getuid());
        ASSERT_NE(pw, nullptr);
        self = pw->pw_name;
    }
    void TearDown() override
    {
        remove_tree(dir);
    }
    run_result tarvik(const strings& args)
    {
        strings argv{"tarvik"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(TARVIK_BIN, argv);
    }

    std::string dir;
    std::string self;
};

TEST_F(program, wrong_argument_count_gives_usage)
{
    const strings counts[] = {{}, {"a"}, {"a", "b"}, {"a", "b", "mount", "extra"}};
    for (const strings& args : counts) {
        SCOPED_TRACE(args.size());
        run_result r = tarvik(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, usage);
        EXPECT_EQ(r.out, "");
    }
    // Started with no argument vector at all, and under another name.
    run_result r = run_program(TARVIK_BIN, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, usage);
    r = run_program(TARVIK_BIN, {"other-name", "x"});
    EXPECT_EQ(r.err, usage);
}

TEST_F(program, bad_user_name_is_refused_before_the_file_is_opened)
{
    const std::string missing = dir + "/missing";
    const std::string names[] = {"a/b", "..", ".", "", "a,b", "../" + self, std::string(64, 'u')};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        run_result r = tarvik({missing, name, "mount"});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err, no_crd);
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
    run_result r = tarvik({std::string(1024, 'p'), self, "mount"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "crd-file path longer than 1023 characters\n");
}

TEST_F(program, crd_file_that_cannot_be_read)
{
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    // A FIFO nobody writes to would hang the reader; a device node may act
    // when opened. Neither is opened for reading.
    const std::string paths[] = {dir + "/missing", dir, dir + "/fifo", "/dev/null", "/dev/zero", ""};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        run_result r = tarvik({path, self, "mount"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, no_crd);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(program, incomplete_file_runs_nothing_and_ends_with_status_one)
{
    const std::string files[] = {
        "",
        "[MOUNTS]\n//s/a m\n[USERS]\n" + self + " pw\n",
        "[MOUNT-CMD]\nx\n[USERS]\n" + self + " pw\n",
        "[MOUNT-CMD]\nx\n[MOUNTS]\n//s/a m\n[USERS]\n" + self + "\n",
        "[MOUNT-CMD]\nx\n[MOUNTS]\n//s/a m\n[USERS]\n" + self + " a,b\n",
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        write_file(dir + "/crd", file);
        for (const char* mode : {"mount", "umount"}) {
            run_result r = tarvik({dir + "/crd", self, mode});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, "");
        }
    }
}

// Root of a user namespace of the caller's own may not drop its groups: a
// run that cannot become root in full ends before the first entry, with one
// line, instead of working through entries it could not run.
TEST_F(program, a_run_that_cannot_become_root_in_full_ends_with_one_line)
{
    write_file(dir + "/crd", "[MOUNT-CMD]\nx\n[MOUNTS]\n//s/a m\n//s/b n\n[USERS]\ntarvik-no-such-user pw\n");
    // unshare -r denies setgroups, as the kernel requires of an unprivileged
    // map.
    run_result probe = run_program("/usr/bin/unshare", {"unshare", "-U", "-r", "/bin/true"});
    if (probe.status != 0)
        GTEST_SKIP() << "no user namespaces here: " << probe.err;
    for (const char* mode : {"mount", "umount"}) {
        SCOPED_TRACE(mode);
        run_result r = run_program("/usr/bin/unshare",
                                   {"unshare", "-U", "-r", TARVIK_BIN, dir + "/crd", "tarvik-no-such-user", mode});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "cannot take root's identity: Operation not permitted\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(program, entries_left_out_are_named_by_line_without_file_text)
{
    std::string file = "[MOUNTS]\n";
    for (int i = 0; i < 11; ++i)
        file += "//SECRET/s" + std::to_string(i) + " m\n";
    file += "[MOUNTS-USER]\n" + std::string(1020, 'S') + " m\n";
    write_file(dir + "/crd", file);
    run_result r = tarvik({dir + "/crd", self, "mount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "crd-file line 12: entry left out: the mount table holds 10 entries\n"
              "crd-file line 14: entry left out: the mount table holds 10 entries\n");
    EXPECT_EQ(r.err.find("SECRET"), std::string::npos);
}

} // namespace
