// SPDX-License-Identifier: MIT
// A hostile caller, a hostile home directory and a hostile crd-file, against
// the set-user-ID copy. Needs root, like every private_home test.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixtures/private_home.hpp"

namespace {

using namespace std::string_literals;
using hostile = private_home;

std::size_t count_lines(const std::string& s)
{
    std::size_t n = 0;
    for (char c : s)
        n += c == '\n';
    return n;
}

TEST_F(hostile, caller_environment_changes_nothing)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n", "root");
    run_options options;
    options.environment = hostile_environment;
    // USER and LOGNAME say root; the real user id says nobody.
    run_result r = as_nobody(recording, {crd, "root", "mount"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "username is not the caller's own\n");

    write_crd("//srv/a m\n");
    r = as_nobody(recording, {crd, "nobody", "mount"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    std::vector<invocation> runs = read_record(record);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].environment, (strings{safe_path, "PASSWD=pw"}));
}

TEST_F(hostile, closed_standard_descriptors_never_receive_the_crd_file)
{
    make_dir(home + "/m");
    // The first entry makes a message, which must not land in the file.
    write_crd("//srv/a,b missing\n//srv/b m\n");
    const std::string before = read_file(crd);
    const std::vector<int> closings[] = {{0}, {1, 2}, {2}, {0, 1, 2}};
    for (const std::vector<int>& closed : closings) {
        SCOPED_TRACE(closed.size());
        ASSERT_TRUE(clear_record());
        run_options options;
        options.close_fds = closed;
        add_hostile_process(options);
        run_result r = as_nobody(recording, {crd, "nobody", "mount"}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(crd), before);
        std::vector<invocation> runs = read_record(record);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].fds, "0,1,2,4");
        EXPECT_EQ(runs[0].arguments[0], "//srv/b");
    }
}

// Another process of the user's swaps the mount point for a link to a
// victim directory, again and again, while the tool runs.
TEST_F(hostile, swapping_the_mount_point_never_redirects_a_mount)
{
    const std::string m = home + "/m";
    make_dir(m);
    const std::string real_id = file_id(m);
    write_crd("//srv/a m\n");
    int refused = 0;
    const int runs_wanted = 300;
    {
        ASSERT_NO_FATAL_FAILURE(make_link(m + ".swap", victim));
        child_guard swapper{start_exchanging(nobody, m, m + ".swap", false)};
        ASSERT_GT(swapper.pid, 0);
        for (int i = 0; i < runs_wanted; ++i) {
            run_result r = as_nobody(recording, {crd, "nobody", "mount"});
            ASSERT_EQ(r.status, 1);
            if (!r.err.empty()) {
                EXPECT_EQ(r.err, "skipped /home/nobody/m: is a symbolic link\n");
                ++refused;
            }
        }
    }
    std::vector<invocation> runs = read_record(record);
    EXPECT_EQ(runs.size() + refused, static_cast<std::size_t>(runs_wanted));
    EXPECT_GT(runs.size(), 0u);
    for (const invocation& i : runs) {
        EXPECT_EQ(i.cwd_id, real_id);
        EXPECT_NE(i.cwd_id, file_id(victim));
    }
}

TEST_F(hostile, swapping_a_directory_for_a_link_to_a_mount_never_unmounts_it)
{
    const std::string p = home + "/p";
    make_dir(p);
    ASSERT_EQ(mount("t", victim.c_str(), "tmpfs", 0, nullptr), 0);
    write_crd("//srv/a p\n");
    give_crd_to_nobody();
    {
        ASSERT_NO_FATAL_FAILURE(make_link(p + ".swap", victim));
        child_guard swapper{start_exchanging(nobody, p, p + ".swap", false)};
        ASSERT_GT(swapper.pid, 0);
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(as_nobody(real, {crd, "nobody", "umount"}).status, 1);
    }
    EXPECT_TRUE(is_mount_root(victim));
}

TEST_F(hostile, crd_file_fights_back)
{
    make_dir(home + "/m");
    const std::string pad1015(1015, 'x');
    const struct {
        const char* name;
        std::string mounts;
        strings shares;  // started, in order
        std::string err;
    } cases[] = {
        {"carriage returns", "//srv/a m\r\n", {}, "crd-file line 4: skipped: mount name holds a control character\n"},
        {"line of 1023 characters", "//srv/a m " + pad1015 + "\n//srv/b m\n", {"//srv/a", "//srv/b"}, ""},
        {"line of 1024 characters read as two", "//srv/a m" + std::string(1014, ' ') + "//srv/b m\n",
         {"//srv/a", "//srv/b"}, ""},
        {"NUL bytes", "//srv/a\0 m\n\0//srv/c m\n//srv/b m\n"s, {"//srv/b"}, ""},
        {"escape sequence in a mount name", "//srv/a \x1b[2J\n", {},
         "crd-file line 4: skipped: mount name holds a control character\n"},
        {"options in a share", "//127.0.0.1/s,uid=0,sec=krb5 m\n//srv/s\\a,b=c m\n//srv/ok m\n", {"//srv/ok"},
         "skipped /home/nobody/m: share holds a comma\nskipped /home/nobody/m: share holds a comma\n"},
        {"control character in a share", "//srv/a\x1b[2J m\n", {},
         "skipped /home/nobody/m: share holds a control character\n"},
        // mount.cifs prints the share as it is: an xterm takes U+009B for CSI.
        {"C1 control in a share", "//srv/a\xc2\x9b" "2J m\n", {},
         "skipped /home/nobody/m: share holds a control character\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(clear_record());
        write_crd(c.mounts);
        run_result r = as_nobody(recording, {crd, "nobody", "mount"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        strings shares;
        for (const invocation& i : read_record(record))
            shares.push_back(i.arguments[0]);
        EXPECT_EQ(shares, c.shares);
    }
}

// The mount point reaches the mount table as it is, and every program that
// prints the table would hand the terminal what the file put in the name.
TEST_F(hostile, mount_names_a_terminal_would_act_on_are_never_mounted_on)
{
    const struct {
        const char* name;
        std::string dir;
        std::string shown;
    } cases[] = {
        {"escape and carriage return", "m\x1b[2J\r", "m\\x1b[2J\\x0d"},
        {"C1 control", "m\xc2\x9b" "2J", "m\\xc2\\x9b2J"},
        {"right-to-left override", "\xe2\x80\xae" "nwod", "\\xe2\\x80\\xaenwod"},
        {"broken UTF-8", "m\xff", "m\\xff"},
    };
    make_dir(home + "/ok");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_dir(home + "/" + c.dir);
        write_crd("//srv/a " + c.dir + "\n//srv/b ok\n");
        for (bool root_run : {false, true}) {
            ASSERT_TRUE(clear_record());
            run_result r = root_run ? as_root(recording, {crd, "nobody", "mount"})
                                    : as_nobody(recording, {crd, "nobody", "mount"});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "skipped /home/nobody/" + c.shown + ": mount name holds a control character\n");
            std::vector<invocation> runs = read_record(record);
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(runs[0].arguments[0], "//srv/b");
        }
    }
}

TEST_F(hostile, only_the_callers_own_users_line_counts)
{
    make_dir(home + "/m");
    write_file(crd, "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[USERS]\nroot rootpw\nnobodyx pw\n");
    run_result r = as_nobody(recording, {crd, "nobody", "mount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_record(record).empty());
}

TEST_F(hostile, huge_crd_file_runs_ten_entries)
{
    make_dir(home + "/m");
    std::string mounts;
    for (int i = 0; i < 100000; ++i)
        mounts += "//srv/s" + std::to_string(i) + " m\n";
    write_crd(mounts);
    run_result r = as_nobody(recording, {crd, "nobody", "mount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count_lines(r.err), 99990u);
    // Line 4 holds the first entry, so the eleventh stands on line 14.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "crd-file line 14: entry left out: the mount table holds 10 entries\n");
    std::vector<invocation> runs = read_record(record);
    ASSERT_EQ(runs.size(), 10u);
    EXPECT_EQ(runs[9].arguments[0], "//srv/s9");
}

TEST_F(hostile, empty_argument_vector)
{
    run_result r = run_program(recording, {}, nobody);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "usage: tarvik crd-file username mount|umount \n");
}

// A descriptor limit that stops the run says so, in the log and to the
// caller, wherever it stops it: one beyond the standard ones is too few to
// read the user database; two too few to open the crd-file; three cannot
// also check the administrator's file's path (the path resolved and two
// directories at a time), which would then be read with the caller's rights
// and refused for a reason it does not have. Four are enough, or three
// where no log daemon's socket takes one.
TEST_F(hostile, small_descriptor_limit)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    const int log = private_dev_log();
    ASSERT_GE(log, 0);
    struct limited {
        unsigned long limit;
        bool root;
        const char* said;
        const char* logged;
    };
    const limited cases[] = {
        {4, false, "cannot read the user database: too many open files\n",
         "refused mount for nobody by (unknown) (uid 65534): cannot read the user database: too many open files"},
        {5, false, "crdfile doesn't exist\n",
         "mount for nobody by nobody (uid 65534): crd-file /home/.crd cannot be opened: Too many open files"},
        {6, false, "crdfile doesn't exist\n",
         "mount for nobody by nobody (uid 65534): crd-file /home/.crd cannot be opened: Too many open files"},
        {6, true, "crdfile doesn't exist\n",
         "mount for nobody by root (uid 0): crd-file /home/.crd cannot be opened: Too many open files"},
    };
    for (const limited& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + (c.root ? " for root" : " for nobody"));
        run_options options;
        options.nofile_limit = c.limit;
#ifdef TARVIK_TESTS_SANITIZED
        // The leak check at the end would need a descriptor of its own.
        options.environment = {"ASAN_OPTIONS=detect_leaks=0:exitcode=86"};
#endif
        run_result r = c.root ? as_root(recording, {crd, "nobody", "mount"}, options)
                              : as_nobody(recording, {crd, "nobody", "mount"}, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.said);
        const strings logged = read_datagrams(log);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find(std::string("]: ") + c.logged), std::string::npos) << logged[0];
        EXPECT_EQ(read_record(record).size(), 0u);
    }

    // Without a log daemon, whose socket would take one of them.
    close_dev_log();
    run_options options;
    options.nofile_limit = 6;
    run_result r = as_nobody(recording, {crd, "nobody", "mount"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_record(record).size(), 1u);
}

TEST_F(hostile, every_entry_is_told_before_the_next_starts)
{
    make_dir(home + "/m");
    write_crd("//srv/a@exit=3@say m\n//srv/b@signal=9@say m\n//srv/c@signal=11 m\n//srv/gone,x missing\n"
              "//srv/d@say m\n");
    run_options options;
    add_hostile_process(options);
    run_result r = as_nobody(recording, {crd, "nobody", "mount"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "helper: //srv/a@exit=3@say\n"
                     "/home/nobody/m: mount helper exited with status 3\n"
                     "helper: //srv/b@signal=9@say\n"
                     "/home/nobody/m: mount helper killed by signal 9\n"
                     "/home/nobody/m: mount helper killed by signal 11\n"
                     "crd-file line 7: skipped: share holds a comma\n"
                     "helper: //srv/d@say\n");
    strings shares;
    for (const invocation& i : read_record(record))
        shares.push_back(i.arguments[0]);
    EXPECT_EQ(shares, (strings{"//srv/a@exit=3@say", "//srv/b@signal=9@say", "//srv/c@signal=11", "//srv/d@say"}));
}

// Not a helper that exited with 127: the caller and the log are told that
// it never started, and why.
TEST_F(hostile, helper_that_cannot_be_started)
{
    int fd = private_dev_log();
    ASSERT_GE(fd, 0);
    make_dir(home + "/n");
    write_crd("//srv/a n\n//srv/b n\n");
    const struct {
        const char* name;
        const char* helper;  // what stands at tarvik-broken's helper path; nullptr: nothing
        const char* reason;
    } cases[] = {
        {"missing", nullptr, "No such file or directory"},
        {"not executable", "#!/bin/sh\nexit 0\n", "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.helper != nullptr)
            write_file("/home/.tarvik-test/missing", c.helper, 0644);
        run_result r = as_nobody(broken, {crd, "nobody", "mount"});
        EXPECT_EQ(r.status, 1);
        const std::string told = "/home/nobody/n: cannot start the mount helper: " + std::string(c.reason) + "\n";
        EXPECT_EQ(r.err, told + told);
        EXPECT_EQ(count_containing(read_datagrams(fd),
                                   ": share //srv/a on /home/nobody/n: cannot start the mount helper: " +
                                       std::string(c.reason)),
                  1u);
    }
}

TEST_F(hostile, messages_show_no_crd_file_text_the_caller_cannot_see)
{
    // The first [USERS] header stands after a first token, so it is not
    // recognised and bob's line becomes a mount line of [MOUNTS].
    write_file(crd, "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a a [USERS]\nbob Bobs3cretPw\n[USERS]\nnobody pw\n");
    // Bob's password, read as a mount name, never becomes a directory: a
    // missing mount point is made only for a CIFS share.
    run_result r = as_nobody(recording, {crd, "nobody", "mount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "crd-file line 5: skipped: no such directory\n");
    // Nor in root's runs: the login module shows the user what tarvik says.
    r = as_root(recording, {crd, "nobody", "mount"});
    EXPECT_EQ(r.err, "crd-file line 5: skipped: no such directory\n");
    struct stat st;
    EXPECT_NE(lstat((home + "/Bobs3cretPw").c_str(), &st), 0);
    // Line 4's mount point was made for the user, and named thereafter.
    EXPECT_EQ(lstat((home + "/a").c_str(), &st), 0);
}

} // namespace
