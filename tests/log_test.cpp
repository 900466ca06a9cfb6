// SPDX-License-Identifier: MIT
// The system log, read off a datagram socket at a private /dev/log: one
// line per entry and per refusal, at the right level, never a password.
// Needs root, like every private_home test.
#include <gtest/gtest.h>

#include <string>
#include <sys/mount.h>
#include <unistd.h>

#include "private_home.hpp"

namespace {

using system_log = private_home;

// One datagram, split into its syslog priority and its message. A datagram that does not have the
// expected shape keeps priority -1, which equals none of the priorities the tests expect.
struct log_entry {
    int priority;
    std::string text;  // after "tarvik[PID]: "
};

// Gives one entry per datagram, in the order received, so a test can compare both the count and
// the sequence.
std::vector<log_entry> parse(const strings& datagrams)
{
    std::vector<log_entry> all;
    for (const std::string& d : datagrams) {
        log_entry e{-1, ""};
        std::size_t close = d.find('>');
        std::size_t ident = d.find(" tarvik[");
        // Searching from ident passes over any "]: " in the header; when ident is npos this search
        // gives npos too.
        std::size_t text = d.find("]: ", ident);
        // An empty datagram also ends in the else branch: d[0] of an empty string is the null
        // character.
        if (d[0] == '<' && close != std::string::npos && ident != std::string::npos && text != std::string::npos) {
            e.priority = std::stoi(d.substr(1, close - 1));
            e.text = d.substr(text + 3);
        } else {
            // Kept rather than dropped, so that the count still holds and a failed comparison
            // prints the raw datagram.
            e.text = "unparsed: " + d;
        }
        all.push_back(e);
    }
    return all;
}

// A syslog priority is the facility times eight plus the severity: 10 << 3 is 80, so warning is
// 84, notice 85 and info 86.
constexpr int authpriv = 10 << 3;
constexpr int warning = authpriv + 4, notice = authpriv + 5, info = authpriv + 6;

TEST_F(system_log, every_entry_and_refusal_is_logged_without_a_password)
{
    int fd = private_dev_log();
    ASSERT_GE(fd, 0);
    make_dir(home + "/m");
    const std::string password = "Zq9-Secret-Pw";
    write_file(crd, "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n//srv/b gone\n//srv/c,uid=0 m\n"
                    "[USERS]\nnobody " + password + "\n");
    const std::string by = " by nobody (uid " + std::to_string(nobody.uid) + "): ";

    EXPECT_EQ(as_nobody(recording, {crd, "nobody", "mount"}).status, 1);
    EXPECT_EQ(as_nobody(recording, {crd, "root", "mount"}).status, 0);
    // A name as long as the command line allows gets its start logged.
    EXPECT_EQ(as_nobody(recording, {crd, std::string(100000, 'u'), "mount"}).status, 0);
    EXPECT_EQ(as_nobody(recording, {"/home/missing", "nobody", "umount"}).status, 0);
    // Without a line for nobody, the run by root finds nothing to do.
    write_file(crd, "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[USERS]\nsomeone " + password + "\n");
    EXPECT_EQ(as_root(recording, {crd, "nobody", "mount"}).status, 1);

    std::vector<log_entry> got = parse(read_datagrams(fd));
    // In the order of the runs: three entries from the first, one for each share, then one from
    // each of the other four.
    const std::vector<log_entry> expected = {
        {info, "mount for nobody" + by + "share //srv/a on /home/nobody/m: mounted"},
        {notice, "mount for nobody" + by + "share //srv/b on crd-file line 5: skipped: no such directory"},
        {notice, "mount for nobody" + by + "share //srv/c,uid=0 on /home/nobody/m: skipped: share holds a comma"},
        {warning, "refused mount for root" + by + "username is not the caller's own"},
        {warning, "refused mount for " + std::string(64, 'u') + "..." + by + "username longer than 63 characters"},
        {notice, "umount for nobody" + by + "crd-file /home/missing cannot be opened: No such file or directory"},
        {notice, "mount for nobody by root (uid 0): nothing to do: no line for the user"},
    };
    // Must stop the test on a mismatch, since the loop indexes both vectors by the same i.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].priority, expected[i].priority);
        EXPECT_EQ(got[i].text, expected[i].text);
        EXPECT_EQ(got[i].text.find(password), std::string::npos);
    }
}

TEST_F(system_log, file_text_is_escaped_and_helper_status_logged)
{
    int fd = private_dev_log();
    ASSERT_GE(fd, 0);
    // A right-to-left override would reorder the line in a log viewer.
    make_dir(home + "/\xe2\x80\xae" "nwod");
    // The directory made above has the same bytes in its name; without it the share would be
    // skipped before any helper ran.
    write_crd("//srv/a@exit=32 \xe2\x80\xae" "nwod\n");
    EXPECT_EQ(as_root(recording, {crd, "nobody", "mount"}).status, 1);
    std::vector<log_entry> got = parse(read_datagrams(fd));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].priority, notice);
    // The doubled backslashes stand for single ones in the log: each of the three bytes arrives as
    // four plain characters, such as \xe2.
    EXPECT_EQ(got[0].text, "mount for nobody by root (uid 0): share //srv/a@exit=32 on "
                           "/home/nobody/\\xe2\\x80\\xaenwod: mount helper exited with status 32");
}

// A real read error: an ext2 image on a loop device whose file's indirect
// block points beyond the disk. The first twelve 4 KiB blocks read, the
// rest fails with EIO.
TEST_F(system_log, read_error_of_the_crd_file_is_logged)
{
    if (access("/dev/loop-control", F_OK) != 0)
        GTEST_SKIP() << "needs loop devices";
    for (const char* tool : {"/usr/sbin/mkfs.ext2", "/usr/sbin/debugfs", "/usr/bin/mount"})
        ASSERT_EQ(access(tool, X_OK), 0) << tool << " is missing: tests/run-all installs e2fsprogs and mount";
    make_dir(home + "/m");
    std::string text;
    for (int i = 0; i < 48; ++i)
        text += std::string(1023, 'x') + "\n";
    text += "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[USERS]\nnobody pw\n" + std::string(8192, '\n');
    const std::string source = "/home/.tarvik-test/source";
    const std::string image = "/home/.tarvik-test/disk";
    const std::string disk = "/home/.disk";
    write_file(source, text, 0644);
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    run_options tool_options;
    // The order matters: the file must be in the image before its indirect block can be changed,
    // and the damage done before the mount. A 4 MiB image has 1024 blocks, so block 900000 lies
    // far outside it.
    tool_options.environment = {safe_path};
    for (const strings& argv : {strings{"mkfs.ext2", "-q", "-b", "4096", image, "4M"},
                                strings{"debugfs", "-w", "-R", "write " + source + " crd", image},
                                strings{"debugfs", "-w", "-R", "sif crd block[IND] 900000", image},
                                strings{"mount", "-o", "loop,ro", image, disk}}) {
        std::string program = argv[0] == "mount" ? "/usr/bin/mount" : "/usr/sbin/" + argv[0];
        run_result made = run_program(program, argv, tool_options);
        ASSERT_EQ(made.status, 0) << argv[0] << ": " << made.err;
    }
    // The private /dev has no loop devices: made after the mount.
    int fd = private_dev_log();
    ASSERT_GE(fd, 0);

    EXPECT_EQ(as_root(recording, {disk + "/crd", "nobody", "mount"}).status, 1);
    // Unmounted ahead of the ASSERT below, which would otherwise leave the disk mounted when it
    // fails.
    EXPECT_EQ(umount(disk.c_str()), 0);
    std::vector<log_entry> got = parse(read_datagrams(fd));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].priority, notice);
    EXPECT_EQ(got[0].text, "mount for nobody by root (uid 0): crd-file /home/.disk/crd read failed at line 49: "
                           "Input/output error");
    EXPECT_EQ(got[1].priority, notice);
    // rfind with position 0 tests only for the prefix; the reason after it is left open and
    // printed on failure.
    EXPECT_EQ(got[1].text.rfind("mount for nobody by root (uid 0): nothing to do: ", 0), 0u) << got[1].text;
}

} // namespace
