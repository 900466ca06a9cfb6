// tarvik-check: a small crd-file per pitfall, the line it must name, and the
// exit status; what it never prints.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.hpp"

namespace {

// Gives each test a fresh directory and the path of one crd-file in it. run() writes that file and
// starts the program at TARVIK_CHECK_BIN on it, and the tests then compare the captured output and
// exit status.
class check : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = make_temp_dir("tarvik-check");
        crd = dir + "/crd";
    }
    void TearDown() override
    {
        remove_tree(dir);
    }
    // The caller puts crd into args itself. Mode 0600 by default keeps the warning about group and
    // others out of tests that look for something else, as a warning makes the status 1.
    run_result run(const std::string& file, const strings& args, mode_t mode = 0600)
    {
        write_file(crd, file, mode);
        strings argv{"tarvik-check"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(TARVIK_CHECK_BIN, argv);
    }
    // A file that runs for alice, around the lines under test.
    static std::string complete(const std::string& mounts, const std::string& users = "alice pw\n")
    {
        return "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/a m\n" + mounts + "[USERS]\n" + users;
    }

    std::string dir;
    std::string crd;
};

std::string ten_mount_lines()
{
    std::string s;
    for (int i = 0; i < 10; ++i)
        s += "//s/" + std::to_string(i) + " m\n";
    return s;
}

// A file the test writes belongs to its effective user, so this also tells whether tarvik-check
// will warn about the owner.
bool owned_by_root()
{
    return geteuid() == 0;
}

TEST_F(check, a_clean_file_passes)
{
    run_result r = run(complete("[MOUNTS-USER]\n//srv/homes/ home\n"), {crd, "alice"});
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("  1. " TARVIK_MOUNT_HELPER ": share //srv/a, mount point /home/alice/m, "
                         "options -o,user=alice,nosuid,nodev, password (hidden)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  2. " TARVIK_MOUNT_HELPER ": share //srv/homes/alice, mount point /home/alice/home"),
              std::string::npos);
    // The warning about the owner is enough to turn the status into 1, so the expected status
    // depends on who runs the tests.
    if (owned_by_root()) {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(crd + ": warning: not owned by root"), std::string::npos);
    }
}

TEST_F(check, each_pitfall_is_named_by_its_line)
{
    const struct {
        const char* name;
        std::string file;
        long line;
        std::string warning;
    } cases[] = {
        {"carriage returns", "[MOUNT-CMD]\r\nx\r\n", 1,
         "carriage return before the line end: the last token ends with it"},
        {"header in another case", complete("[Mounts-User]\n//srv/h/ h\n"), 5,
         "header [MOUNTS-USER] written in another case is not recognised"},
        {"header with a bracket missing", complete("[MOUNTS\n"), 5,
         "header [MOUNTS] with a bracket missing is not recognised"},
        {"header after the first token inside a section", complete("", "bob pw [MOUNTS]\nalice pw\n"), 6,
         "header text [MOUNTS] after the first token is not recognised inside a section"},
        {"header joined to other characters", complete("x[MOUNTS-USER]\n//srv/h/ h\n"), 5,
         "header text [MOUNTS-USER] joined to other characters is recognised all the same"},
        {"mounts-user share without a slash", complete("[MOUNTS-USER]\n//srv/homes h\n"), 6,
         "share does not end in \"/\" or \"\\\": the user name is appended directly"},
        {"more entries than the table holds", complete(ten_mount_lines()), 14,
         "entry left out: the mount table holds 10 entries"},
        {"line longer than 1023 characters", complete("//srv/b n" + std::string(1100, ' ') + "\n"), 5,
         "line longer than 1023 characters is read as several lines"},
        {"password with a comma", complete("", "alice pa,ss\n"), 6, "password with a comma is not accepted"},
        {"password too long", complete("", "alice " + std::string(64, 'p') + "\n"), 6,
         "password longer than 63 characters is not accepted"},
        {"user's line read as a mount line", complete("//srv/b n [USERS]\nalice pw\n"), 6,
         "line of user alice is read as a mount line of [MOUNTS]"},
        {"mount name not a single component", complete("//srv/b ../etc\n"), 5,
         "mount name is not a single path component: the line adds nothing"},
        {"share beginning with a dash", complete("-oro n\n"), 5, "share begins with \"-\": tarvik skips it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_result r = run(c.file, {crd, "alice"});
        EXPECT_EQ(r.status, 1);
        // The closing newline pins the end of the message, while find() lets other warnings stand
        // beside it, such as the one about the owner when the tests do not run as root.
        std::string expected = crd + ":" + std::to_string(c.line) + ": warning: " + c.warning + "\n";
        EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    }
}

TEST_F(check, file_readable_by_others)
{
    run_result r = run(complete(""), {crd, "alice"}, 0644);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(crd + ": warning: mode 0644: readable or writable by group or others"),
              std::string::npos);
}

TEST_F(check, nothing_would_run_and_why)
{
    // The first three files each lack one thing; the empty one lacks all three, and its reasons
    // come in a fixed order joined by semicolons. In the third, alice has no password, and bob's
    // does not count for her.
    const struct {
        std::string file;
        std::string why;
    } cases[] = {
        {"[MOUNTS]\n//srv/a m\n[USERS]\nalice pw\n", "no [MOUNT-CMD] line with a token"},
        {"[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a\n[USERS]\nalice pw\n", "no usable mount line"},
        {"[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[USERS]\nalice\nbob pw\n", "no acceptable [USERS] line for alice"},
        {"", "no [MOUNT-CMD] line with a token; no usable mount line; no acceptable [USERS] line for alice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        run_result r = run(c.file, {crd, "alice"});
        EXPECT_EQ(r.status, 1);
        // The text is matched through to its newline, so a further reason would fail the case.
        EXPECT_NE(r.out.find("tarvik " + crd + " alice mount would run nothing: " + c.why + "\n"), std::string::npos)
            << r.out;
    }
}

TEST_F(check, never_prints_a_password_or_more_of_a_users_line)
{
    // Each password contains SECRET, so one search covers them all: another user's, one refused
    // for its comma, one with a word after it, and one under a second header.
    const std::string file = "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[USERS]\nbob SECRET1 tail-of-bob\n"
                             "alice SECRET2,x\nalice SECRET3 more\n[USERS]\ncarol SECRET4\n";
    for (const strings& args : {strings{crd, "alice"}, strings{crd, "bob"}, strings{crd}}) {
        run_result r = run(file, args);
        EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("tail-of-bob"), std::string::npos);
        EXPECT_EQ(r.out.find("more"), std::string::npos);
    }
}

TEST_F(check, reports_lines_with_a_user_and_sections_without)
{
    const std::string file = "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n//srv/b\n\n[USERS]\nbob pw\nalice pw\n";
    run_result r = run(file, {crd, "alice"});
    for (const char* line : {":2: [MOUNT-CMD] mount command entry; the section ends\n",
                             ":3: [MOUNTS] opens the section\n",
                             ":4: [MOUNTS] entry 1: share //srv/a, mount point /home/alice/m\n",
                             ":5: [MOUNTS] ignored: no mount name\n", ":8: [USERS] ignored: line of bob\n",
                             ":9: [USERS] user alice found with a password; the section ends\n"})
        EXPECT_NE(r.out.find(crd + line), std::string::npos) << line << r.out;

    r = run(file, {crd});
    EXPECT_NE(r.out.find(crd + ":4: [MOUNTS] mount line: share //srv/a, mount name m\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(crd + ":9: [USERS] user alice\n"), std::string::npos);
    EXPECT_NE(r.out.find("sections: [MOUNT-CMD] lines 1-2; [MOUNTS] lines 3-6; [USERS] lines 7-9;\n"),
              std::string::npos)
        << r.out;
    // The lines reported as ignored are no warnings, so for root the status stays 0.
    EXPECT_EQ(r.status, owned_by_root() ? 0 : 1);
}

TEST_F(check, usage_and_unreadable_files)
{
    run_result r = run_program(TARVIK_CHECK_BIN, {"tarvik-check"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "usage: tarvik-check crd-file [username]\n");
    EXPECT_EQ(r.out, "");
    r = run_program(TARVIK_CHECK_BIN, {"tarvik-check", dir + "/missing"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tarvik-check: " + dir + "/missing: No such file or directory\n");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // program that simply opened the path would hang.
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    for (const std::string& path : {dir, dir + "/fifo"}) {
        r = run_program(TARVIK_CHECK_BIN, {"tarvik-check", path});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("not a regular file"), std::string::npos);
    }
    // The refusal replaces the whole report: this one line is all the output, though an empty file
    // would otherwise give three reasons. The status is 1, not the 2 of a file that cannot be
    // read.
    r = run("", {crd, "a/b"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "tarvik would refuse the username: username must be a single path component\n");
}

} // namespace
