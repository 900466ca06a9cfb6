// SPDX-License-Identifier: MIT
// tarvik-check: a small crd-file per pitfall, the line it must name, and the
// exit status; what it never prints.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/mount.h>
#include <cstring>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures/harness.hpp"
#include "fixtures/private_home.hpp"

namespace {

// Runs the built tarvik-check on small crd-files and compares its standard output, its standard
// error and its exit status with literal text. Most tests go through run(), which writes the file,
// starts the program and hands back the result. The expected status is 0 when nothing is wrong, 1
// when a warning or a verdict against the file is told, and 2 when the arguments or the file
// cannot be taken. Results that depend on the file's owner branch on owned_by_root(). The
// check_here tests instead use real directories and mounts under the private /home.
class check : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GoogleTest builds a new fixture object for each test, so both paths are set anew here.
        // crd is only a path until run() or write_file() makes the file.
        dir = make_temp_dir("tarvik-check");
        crd = dir + "/crd";
    }
    void TearDown() override
    {
        // TearDown runs even when an ASSERT has left the test body early, so the tests can leave
        // files, FIFOs and links in dir without tidying up.
        remove_tree(dir);
    }
    // The file is written anew on each call, so one test can check several texts in turn. The path
    // is not added to args: callers place crd themselves, because options such as -q come before
    // it and the user name after it. The default mode is 0600 because a mode open to others brings
    // a warning of its own and turns status 0 into 1.
    run_result run(const std::string& file, const strings& args, mode_t mode = 0600)
    {
        write_file(crd, file, mode);
        // The argument vector starts with the program's own name, so args holds just what a user
        // would type after it.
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
    // Messages about the file begin with its path as given on the command line, so expected texts
    // are built from this same string.
    std::string crd;
};

std::string ten_mount_lines()
{
    std::string s;
    for (int i = 0; i < 10; ++i)
        s += "//s/" + std::to_string(i) + " m\n";
    return s;
}

// The files are created by the test process, so its effective user owns them. Run by anyone but
// root, the checker adds a warning about the owner and exits with 1, so tests that expect an empty
// standard error or status 0 ask here first.
bool owned_by_root()
{
    return geteuid() == 0;
}

// The option argument tarvik gives the helper for user: uid=, gid= and
// cruid= from the user database, nosuid,nodev for all but root.
std::string options_of(const char* user)
{
    std::string options = std::string("-o,user=") + user;
    // getpwnam returns a pointer to storage that a later call may overwrite, so the fields are
    // copied into the string before any other lookup.
    const passwd* pw = getpwnam(user);
    if (pw != nullptr)
        options += ",uid=" + std::to_string(pw->pw_uid) + ",gid=" + std::to_string(pw->pw_gid) +
                   ",forceuid,forcegid,cruid=" + std::to_string(pw->pw_uid);
    // An unknown account is treated like an ordinary user. The null test has to come first, since
    // the second operand reads through pw. Root's list ends at cruid=0, while that of an unknown
    // user x is just -o,user=x,nosuid,nodev.
    if (pw == nullptr || pw->pw_uid != 0)
        options += ",nosuid,nodev";
    return options;
}

TEST_F(check, a_clean_file_passes)
{
    run_result r = run(complete("[MOUNTS-USER]\n//srv/homes/ home\n"), {crd, "alice"});
    // The newline at the end of the expected text matters: it proves that nothing follows the
    // hidden password on that line.
    EXPECT_NE(r.out.find("  1. " TARVIK_MOUNT_HELPER ": share //srv/a, mount point /home/alice/m, "
                         "options " + options_of("alice") + ", password (hidden)\n"),
              std::string::npos)
        << r.out;
    // A [MOUNTS-USER] share gets the user's name appended, so //srv/homes/ becomes
    // //srv/homes/alice, while the mount name home is used as written.
    EXPECT_NE(r.out.find("  2. " TARVIK_MOUNT_HELPER ": share //srv/homes/alice, mount point /home/alice/home"),
              std::string::npos);
    EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
    // The same file gives two outcomes: for root no diagnostics and status 0, for anyone else the
    // ownership warning and with it status 1.
    if (owned_by_root()) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(crd + ": warning: not owned by root"), std::string::npos);
    }
}

// Two set-user-ID tarvik programs of different builds fight over a
// user's mounts: the check says so, naming both, with or without a user,
// and even before it reads the file; one build twice is no warning.
TEST_F(check, a_second_tarvik_of_another_build_is_named_with_the_first)
{
    if (!owned_by_root())
        GTEST_SKIP() << "only root makes a root-owned set-user-ID file";
    const std::string local = dir + "/local", usr = dir + "/usr", same = dir + "/same";
    for (const std::string& d : {local, usr, same})
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    // These are text files that nobody runs; the set-user-ID bit and root as owner are what make
    // the checker consider them. local and same hold equal bytes and usr differs, so the outcome
    // must depend on the content and not on there being several paths.
    write_file(local + "/tarvik", "one build", 04755);
    write_file(usr + "/tarvik", "another build", 04755);
    write_file(same + "/tarvik", "one build", 04755);
    const std::string warning = "tarvik-check: warning: " + usr + "/tarvik is a set-user-ID copy of another build than " +
                                local + "/tarvik, which PATH runs first";
    write_file(crd, complete(""));
    run_options two;
    // The order decides the message: local comes first and is named as the one PATH runs. same
    // stands between the two so that the test sees an equal copy passed over on the way to usr.
    two.environment = {"PATH=" + local + ":" + same + ":" + usr};
    // The third argument list names a file that does not exist, which shows that the warning does
    // not wait for the crd-file to be read.
    for (const strings& args : {strings{crd, "alice"}, strings{crd}, strings{dir + "/missing"}}) {
        strings argv{"tarvik-check"};
        argv.insert(argv.end(), args.begin(), args.end());
        run_result r = run_program(TARVIK_CHECK_BIN, argv, two);
        EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(same + "/tarvik"), std::string::npos) << r.err;
        // The warning alone makes the status 1 for the two lists that name crd. For the path that
        // does not exist, the failure to read it decides and gives 2.
        EXPECT_EQ(r.status, args[0] == crd ? 1 : 2) << r.err;
    }
    run_options one;
    // The counter-check: with usr off the PATH just the two equal copies remain, and the same file
    // now passes with status 0.
    one.environment = {"PATH=" + local + ":" + same};
    run_result r = run_program(TARVIK_CHECK_BIN, {"tarvik-check", crd, "alice"}, one);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
}

TEST_F(check, every_caller_gets_the_options_of_the_users_account)
{
    const struct {
        const char* user;
        bool known;
    } cases[] = {{"root", true}, {"nobody", true}, {"tarvik-no-such-user", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        const passwd* pw = getpwnam(c.user);
        // Makes sure the machine's user database fits the table before anything is concluded from
        // the output. pw is compared with null and not read later, because options_of() makes its
        // own lookup.
        ASSERT_EQ(pw != nullptr, c.known);
        run_result r = run(complete("", std::string(c.user) + " pw\n"), {crd, c.user});
        EXPECT_NE(r.out.find("options " + options_of(c.user) + ", password (hidden)\n"), std::string::npos) << r.out;
        // Both sides are truth values: the notice about an absent account must appear for the
        // unknown user and must not appear for the two known ones.
        EXPECT_EQ(r.out.find("  no account " + std::string(c.user) + " in the user database") != std::string::npos,
                  !c.known);
        EXPECT_EQ(r.out.find("Run by root"), std::string::npos);
    }
    // The expected options above are worked out by options_of(), so one literal result is pinned
    // here. It also shows that root, with uid 0, gets no nosuid,nodev.
    EXPECT_EQ(options_of("root"), "-o,user=root,uid=0,gid=0,forceuid,forcegid,cruid=0");
}

// The preview is tarvik's own option argument; a refused entry is skipped
// with the option named, since the administrator may see the file.
TEST_F(check, shows_each_entrys_full_option_argument_and_names_a_refused_option)
{
    run_result r = run("[MOUNT-CMD]\nmount.cifs -o vers=3.0,domain=EX\n[MOUNTS]\n//srv/a m -o domain=OTHER,seal\n"
                       "//srv/b n\n//srv/c o -o seal,suid\n//srv/d p -o echo_interval=5\n[USERS]\nnobody pw\n",
                       {crd, "nobody"});
    EXPECT_EQ(r.status, 1);
    // Cuts the leading -o,user=nobody off the full argument and keeps the comma after it. The
    // rest, from uid= to nodev, can then be appended behind the options that come from the file.
    const std::string forced = options_of("nobody").substr(std::strlen("-o,user=nobody"));
    // The entry's own domain=OTHER takes the place of the file-wide domain=EX and does not stand
    // beside it, while vers=3.0 is kept and seal is added. The next entry has no list of its own
    // and keeps domain=EX.
    EXPECT_NE(r.out.find("share //srv/a, mount point /home/nobody/m, options -o,user=nobody,vers=3.0,domain=OTHER,seal" +
                         forced + ", password (hidden)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("share //srv/b, mount point /home/nobody/n, options -o,user=nobody,vers=3.0,domain=EX" + forced +
                         ", password (hidden)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  3. share //srv/c: skipped, option \"suid\" is not allowed\n"), std::string::npos) << r.out;
    // tarvik's unmount refuses no entry for its share or options.
    EXPECT_NE(r.out.find("With \"umount\", the mount point of every entry, skipped ones included, is unmounted"),
              std::string::npos)
        << r.out;
    // Not the administrator's crd-file: echo_interval is refused.
    EXPECT_NE(r.out.find("  4. share //srv/d: skipped, option \"echo_interval\" is allowed only in the "
                         "administrator's crd-file\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find(":6: warning: option \"suid\" is not allowed: tarvik skips this entry\n"), std::string::npos)
        << r.err;
}

TEST_F(check, each_pitfall_is_named_by_its_line)
{
    const struct {
        const char* name;
        std::string file;
        const char* user;  // nullptr: the whole file
        // Counted from 1, as the checker prints it between the path and the text of the message.
        long line;
        // The text between "warning: " and the end of the line; the loop adds the path, the line
        // number and the newline.
        std::string warning;
        std::string note;  // "": the warning says how to fix it
    } cases[] = {
        {"carriage returns", "[MOUNT-CMD]\r\nx\r\n", "alice", 1,
         "2 lines end in a carriage return (CR LF line ends): the last token of each, a password or a mount name, "
         "ends with it",
         "remove them with: sed -i 's/\\r$//' '" + crd + "'"},
        {"header in another case", complete("[Mounts-User]\n//srv/h/ h\n"), "alice", 5,
         "\"[Mounts-User]\" is not a header (written in another case): did you mean [MOUNTS-USER]?",
         "headers are recognised only as written: [MOUNTS-USER]"},
        {"header with a bracket missing", complete("[MOUNTS\n"), "alice", 5,
         "\"[MOUNTS\" is not a header (a bracket missing): did you mean [MOUNTS]?",
         "headers are recognised only as written: [MOUNTS]"},
        {"[USER]", complete("", "[USER]\nalice pw\n"), "alice", 6,
         "\"[USER]\" is not a header (misspelt): did you mean [USERS]?",
         "headers are recognised only as written: [USERS]"},
        {"[MOUNT]", complete("[MOUNT]\n"), nullptr, 5, "\"[MOUNT]\" is not a header (misspelt): did you mean [MOUNTS]?",
         "headers are recognised only as written: [MOUNTS]"},
        {"[MOUNTS-USERS]", complete("[MOUNTS-USERS]\n//srv/h/ h\n"), "alice", 5,
         "\"[MOUNTS-USERS]\" is not a header (misspelt): did you mean [MOUNTS-USER]?",
         "headers are recognised only as written: [MOUNTS-USER]"},
        {"[MOUNTCMD]", "[MOUNTCMD]\nx\n" + complete(""), "alice", 1,
         "\"[MOUNTCMD]\" is not a header (misspelt): did you mean [MOUNT-CMD]?",
         "headers are recognised only as written: [MOUNT-CMD]"},
        {"[ USERS ]", complete("[ USERS ]\n"), "alice", 5,
         "\"[ USERS ]\" is not a header (blanks inside the brackets): did you mean [USERS]?",
         "headers are recognised only as written: [USERS]"},
        {"header after the first token inside a section", complete("", "bob pw [MOUNTS]\nalice pw\n"), "alice", 6,
         "header text [MOUNTS] after the first token is not recognised inside a section", "put the header alone on its own line"},
        {"header joined to other characters", complete("x[MOUNTS-USER]\n//srv/h/ h\n"), "alice", 5,
         "header text [MOUNTS-USER] joined to other characters is recognised all the same", "put the header alone on its own line"},
        {"byte order mark", "\xef\xbb\xbf" + complete(""), "alice", 1,
         "the file begins with a UTF-8 byte order mark (bytes EF BB BF)",
         "tarvik reads it as text; remove it with: sed -i '1s/^\\xEF\\xBB\\xBF//' '" + crd + "'"},
        {"mounts-user share without a slash", complete("[MOUNTS-USER]\n//srv/homes h\n"), "alice", 6,
         "share does not end in \"/\" or \"\\\": the user name is appended directly", ""},
        {"more entries than the table holds", complete(ten_mount_lines()), "alice", 14,
         "entry left out: the mount table holds 10 entries", ""},
        {"line longer than 1023 characters", complete("//srv/b n" + std::string(1100, ' ') + "\n"), "alice", 5,
         "line longer than 1023 characters is read as several lines", ""},
        {"password with a comma", complete("", "alice pa,ss\n"), "alice", 6, "password with a comma is not accepted",
         "tarvik passes this line over: alice is not found unless a later line of theirs has an acceptable "
         "password"},
        {"a share that is no CIFS share", "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[LOGINS]\nbob pw\n", nullptr, 6,
         "share does not begin with \"//\" or \"\\\\\": it is no CIFS share, perhaps a user's line read as a mount "
         "line of [MOUNTS]",
         "its mount name is shown as (hidden); check the [USERS] header before it"},
        {"other text on the [MOUNT-CMD] line", "[MOUNT-CMD]\nmount.cifs -oldstyle\n[MOUNTS]\n//srv/a m\n[USERS]\nalice pw\n",
         "alice", 2, "[MOUNT-CMD] line's text after its first token is ignored: tarvik takes options from this line "
         "only as \"-o LIST\" right after the first token",
         "tarvik starts its own helper; remove the rest of the line"},
        {"password too long", complete("", "alice " + std::string(256, 'p') + "\n"), "alice", 6,
         "password longer than 255 bytes is not accepted", ""},
        {"password with blanks", complete("", "bob correct horse battery\nalice pw\n"), "alice", 6,
         "[USERS] line of bob holds more than two tokens: only the first word after the name is the password",
         "a password cannot hold a blank or a tab"},
        {"user name and password joined by a colon", complete("", "alice:Al1ce-Secret\nalice pw\n"), "alice", 6,
         "[USERS] line of one token holds a character that is neither a letter nor a digit, such as a colon or a "
         "no-break space: it is read as a user name without a password",
         "separate the user name and the password by a blank"},
        {"the user's later line", complete("", "alice pw\nalice NewPassw0rd\n"), "alice", 7,
         "later line of user alice is never read: tarvik takes line 6", "keep one line per user"},
        {"a user listed twice, whole file", complete("", "alice pw\nbob b\nalice NewPassw0rd\n"), nullptr, 8,
         "user alice is listed again (first on line 6): tarvik stops at the first of their lines with an acceptable "
         "password",
         "keep one line per user"},
        {"comment read as an entry", complete("# department shares\n"), "alice", 5,
         "line beginning with \"#\" is no comment: it is read as a mount line",
         "the format has no comments: remove the line"},
        {"comment read as a user", complete("", "# admins\nalice pw\n"), nullptr, 6,
         "line beginning with \"#\" is no comment: it is read as a user's line",
         "the format has no comments: remove the line"},
        {"user's line read as a mount line", complete("//srv/b n [USERS]\nalice pw\n"), "alice", 6,
         "line of user alice is read as a mount line of [MOUNTS]",
         "its password is shown as (hidden); the [USERS] header before it was not recognised"},
        {"mount name not a single component", complete("//srv/b ../etc\n"), "alice", 5,
         "mount name is not a single path component: the line adds nothing", ""},
        {"share beginning with a dash", complete("-oro n\n"), "alice", 5, "share begins with \"-\": tarvik skips it",
         ""},
        {"share with a comma", complete("//srv/a,uid=0 n\n"), "alice", 5, "share holds a comma: tarvik skips it", ""},
        {"share with a control character", complete("//srv/a\x01 n\n"), nullptr, 5,
         "share holds a control character: tarvik skips it", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        strings args{crd};
        // Without a user name the checker reads the whole file for everybody, and some rows are
        // told just in that mode, such as the user listed twice.
        if (c.user != nullptr)
            args.push_back(c.user);
        run_result r = run(c.file, args);
        EXPECT_EQ(r.status, 1);
        std::string where = crd + ":" + std::to_string(c.line) + ": ";
        std::string expected = where + "warning: " + c.warning + "\n";
        // Warning and note are joined into one expected text, so the note must follow its warning
        // directly and carry the same line number. A row with an empty note checks the warning
        // alone and would not notice a note after it.
        if (!c.note.empty())
            expected += where + "note: " + c.note + "\n";
        EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
        // Warnings belong to standard error; the report on standard output must not repeat them,
        // whatever the pitfall.
        EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
    }
}

TEST_F(check, file_readable_by_others)
{
    run_result r = run(complete(""), {crd, "alice"}, 0644);
    EXPECT_EQ(r.status, 1);
    // The mode concerns the file as a whole, so path and text stand without a line number between
    // them.
    EXPECT_NE(r.err.find(crd + ": warning: mode 0644: readable or writable by group or others, but it holds "
                               "passwords\n" + crd + ": note: make it root:root, mode 0600\n"),
              std::string::npos)
        << r.err;
}

TEST_F(check, nothing_would_run_and_why)
{
    // The reasons come in a fixed order, joined by semicolons: the command, the mount lines, then
    // the user's line. The empty file gives all three. In the second row //srv/a has no mount
    // name, so it does not count as a usable mount line.
    const struct {
        std::string file;
        std::string why;
    } cases[] = {
        {"[MOUNTS]\n//srv/a m\n[USERS]\nalice pw\n", "no [MOUNT-CMD] line with a token"},
        {"[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a\n[USERS]\nalice pw\n", "no usable mount line"},
        {"", "no [MOUNT-CMD] line with a token; no usable mount line; no acceptable [USERS] line for alice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        run_result r = run(c.file, {crd, "alice"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("tarvik '" + crd + "' alice mount would run nothing: " + c.why + "\n"), std::string::npos)
            << r.err;
    }
    // Without the user's line only: a login with a password mounts, which
    // is said, and no fault of the file's.
    run_result r = run("[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[USERS]\nalice\nbob pw\n", {crd, "alice"});
    // Here alice's line holds a name and no password, so it is not acceptable. The same sentence
    // now goes to standard output instead of standard error, and the status stays 0 when root owns
    // the file.
    EXPECT_NE(r.out.find("tarvik '" + crd + "' alice mount would run nothing: no acceptable [USERS] line for alice\n"),
              std::string::npos)
        << r.out;
    if (owned_by_root()) {
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(check, whole_file_fails_when_no_user_could_mount_anything)
{
    // No user is named in these runs, so the verdict lists just the command and the mount lines.
    // Even the empty file gives two reasons here, where the run for alice gave three.
    const struct {
        std::string file;
        std::string why;
    } cases[] = {
        {"", "no [MOUNT-CMD] line with a token; no usable mount line"},
        {"[MOUNTS]\n//srv/a m\n[USERS]\nalice pw\n", "no [MOUNT-CMD] line with a token"},
        {"[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a\n[USERS]\nalice pw\n", "no usable mount line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        run_result r = run(c.file, {crd}, 0600);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(crd + ": no user could mount anything with it: " + c.why + "\n"), std::string::npos)
            << r.err;
    }
    // The counter-check: a complete file must not get this verdict, whatever other warnings the
    // run has.
    run_result r = run(complete(""), {crd});
    EXPECT_EQ(r.err.find("no user could mount"), std::string::npos) << r.err;
    // Without an acceptable [USERS] line, a login's password mounts: said,
    // and no fault of the file's.
    r = run("[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[USERS]\nalice\n", {crd}, 0600);
    EXPECT_EQ(r.err.find("no user could mount"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(crd + ": no [USERS] line with an acceptable password: the entries that need a password mount "
                               "only at a login with a password, where the login password is enabled (pam_tarvik(8))\n"),
              std::string::npos)
        << r.out;
    if (owned_by_root()) {
        EXPECT_EQ(r.status, 0);
    }
}

// Every fixture's passwords start with "Secret": no output of any mode may
// hold one.
TEST_F(check, never_prints_a_password_or_more_of_a_users_line)
{
    // The number after Secret tells the rows apart when a check fails. The tail-of texts stand
    // behind a password on the same line and do not hold the word Secret, so they are looked for
    // separately.
    const std::string files[] = {
        "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[USERS]\nbob Secret1 tail-of-bob\n"
        "alice Secret2,x\nalice Secret3 tail-of-alice\n[USERS]\ncarol Secret4\n",
        // [USERS] swallowed: users' lines read as mount lines.
        complete("//srv/b n [USERS]\nalice Secret5\nbob Secret6\n"),
        // A mis-cased header.
        "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[Users]\nalice Secret7\nbob Secret8\n",
        "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[USER]\nalice Secret9\n[ USERS ]\nbob Secret10\n",
        "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[users]\nalice Secret11\n",
        // Separators that are not blanks.
        complete("", "alice:Secret12\nbob\xc2\xa0Secret13\nalice pw\n"),
        "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[Users]\nalice:Secret14 m\n",
        // Header texts, commas, carriage returns, comments, long lines.
        complete("", "alice Secret15[USER]\nbob Secret16[USERS]\n"),
        complete("", "#alice Secret17\r\nalice Secret18\r\nalice Secret19\n"),
        complete("", "bob " + std::string(1100, 'x') + "Secret20\nalice " + std::string(1100, 'y') + "Secret21\n"),
        complete("", "alice Secret22 \x1b]0;Secret23\n"),
        // A long user's line after a mis-cased header: its later piece
        // begins inside the password.
        "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[Users]\nalice " + std::string(1100, 'y') + "Secret24 m\n",
        // [USERS] missing or misspelt beyond a near miss: users' lines
        // read as mount lines whose share is no CIFS share.
        complete("[LOGINS]\nbob Secret25\nalice Secret26\n"),
        complete("[PASSWORDS]\nbob Secret27\n"),
        complete("bob Secret28\n"),
        complete("[US\xe2\x80\x8b" "ERS]\nbob Secret29\nalice Secret30\n"),
        "[MOUNTS-USER]\n//srv/h/ h\nbob Secret31\n[MOUNT-CMD]\nx\n[USERS]\nalice pw\n",

    };
    // Each file is read for alice, for bob and for everybody, and also quietly, because a line
    // that is hidden for its own user could still be shown while reading for another.
    const strings modes[] = {{"alice"}, {"bob"}, {}, {"-q", "alice"}, {"--quiet"}};
    for (const std::string& file : files) {
        for (const strings& mode : modes) {
            strings args = mode;
            // The path belongs after an option and before the user name: {"-q", "alice"} becomes
            // -q, crd, alice, and the empty mode becomes crd alone. The test against end() comes
            // first because the empty mode has no element to look at.
            auto at = args.begin();
            if (at != args.end() && (*at)[0] == '-')
                ++at;
            args.insert(at, crd);
            run_result r = run(file, args);
            // Both streams are searched together, since a password in a warning is as bad as one
            // in the report.
            std::string all = r.out + r.err;
            SCOPED_TRACE(file);
            EXPECT_EQ(all.find("Secret"), std::string::npos) << all;
            EXPECT_EQ(all.find("tail-of-bob"), std::string::npos);
            EXPECT_EQ(all.find("tail-of-alice"), std::string::npos);
        }
    }
}

TEST_F(check, hidden_where_a_mount_name_may_be_a_password)
{
    run_result r = run(complete("//srv/b n [USERS]\nalice Secret\n"), {crd, "alice"});
    EXPECT_NE(r.out.find(crd + ":6: [MOUNTS] entry 3: share alice, mount point /home/alice/(hidden)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("share alice, mount point /home/alice/(hidden), options"), std::string::npos) << r.out;
    // A later piece of a long [USERS] line that begins with a near miss of
    // a header: the near miss is a password's text.
    r = run(complete("", "alice " + std::string(1017, 'y') + "[Userz]\n"), {crd, "alice"});
    EXPECT_NE(r.err.find(crd + ":6: warning: text after the first token is not a header (misspelt)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ((r.out + r.err).find("Userz"), std::string::npos) << r.out << r.err;
    // Without a user there is no home directory to show, so the report gives the mount name
    // instead of a mount point; it is hidden here as well.
    r = run("[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[Users]\nalice Secret\n", {crd});
    EXPECT_NE(r.out.find(crd + ":6: [MOUNTS] mount line: share alice, mount name (hidden)\n"), std::string::npos)
        << r.out;
}

// A name is shown as the file writes it: a decoded blank shown raw would
// read as the end of the mount point.
TEST_F(check, shows_a_blank_in_a_name_as_the_file_writes_it)
{
    // The file holds a backslash and three digits. Decoded, the mount name would be "e5 -o uid=0",
    // which on the screen would look like a mount point followed by options.
    run_result r = run(complete("//srv/Project\\040Files e5\\040-o\\040uid=0\n"), {crd, "alice"});
    EXPECT_NE(r.out.find(crd + ":5: [MOUNTS] entry 2: share //srv/Project\\040Files, mount point "
                               "/home/alice/e5\\040-o\\040uid=0\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  2. " TARVIK_MOUNT_HELPER ": share //srv/Project\\040Files, mount point "
                         "/home/alice/e5\\040-o\\040uid=0, options"),
              std::string::npos)
        << r.out;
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

    // Read for everybody, the same lines are described without a home directory, and alice's line
    // is listed rather than found.
    r = run(file, {crd});
    EXPECT_NE(r.out.find(crd + ":4: [MOUNTS] mount line: share //srv/a, mount name m\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(crd + ":9: [USERS] user alice\n"), std::string::npos);
    EXPECT_NE(r.out.find("sections: [MOUNT-CMD] lines 1-2; [MOUNTS] lines 3-6; [USERS] lines 7-9;\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, owned_by_root() ? 0 : 1);
}

TEST_F(check, quiet_prints_only_the_diagnostics)
{
    run_result r = run(complete(""), {"-q", crd, "alice"});
    EXPECT_EQ(r.out, "");
    if (owned_by_root()) {
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    r = run(complete("[USER]\n"), {"--quiet", crd});
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(crd + ":5: warning: \"[USER]\" is not a header"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1);
    // The verdict that nothing would run counts as a diagnostic, so quiet mode keeps it too.
    r = run("", {"-q", crd, "alice"});
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("would run nothing"), std::string::npos);
    EXPECT_EQ(r.status, 1);
}

TEST_F(check, options_and_usage)
{
    run_result r = run_program(TARVIK_CHECK_BIN, {"tarvik-check", "--help"});
    EXPECT_EQ(r.status, 0);
    // Searching backwards from position 0 can match just at the very start, so this checks that
    // the help begins with the usage line.
    EXPECT_EQ(r.out.rfind("usage: tarvik-check [-q] crd-file [username]\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--quiet"), std::string::npos);
    EXPECT_EQ(r.err, "");
    r = run_program(TARVIK_CHECK_BIN, {"tarvik-check", "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tarvik-check " TARVIK_VERSION "\n");

    // No arguments at all, an option without a file, one argument too many and an unknown option:
    // each must end with status 2, the usage on standard error and nothing on standard output.
    const strings wrong[] = {{}, {"-q"}, {"a", "b", "c"}, {"--bogus", "a"}};
    for (const strings& args : wrong) {
        strings argv{"tarvik-check"};
        argv.insert(argv.end(), args.begin(), args.end());
        r = run_program(TARVIK_CHECK_BIN, argv);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("usage: tarvik-check [-q] crd-file [username]\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // After "--", a file whose name begins with "-".
    write_file(dir + "/-q", complete(""));
    r = run_program(TARVIK_CHECK_BIN, {"tarvik-check", "--", dir + "/-q"});
    EXPECT_NE(r.out.find("sections:"), std::string::npos) << r.err;
}

TEST_F(check, unreadable_files_and_what_it_never_opens)
{
    run_result r = run_program(TARVIK_CHECK_BIN, {"tarvik-check", dir + "/missing"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tarvik-check: " + dir + "/missing: No such file or directory\n");
    // The FIFO and the two links are made in dir. The link to a file under /proc is refused for
    // the file system its target is on, so the checker must look at what a link leads to and not
    // at the link.
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/ptmx", (dir + "/ptmx").c_str()), 0);
    ASSERT_EQ(symlink("/proc/self/status", (dir + "/status").c_str()), 0);
    const struct {
        std::string path;
        std::string why;
    } cases[] = {
        {dir, "not a regular file"},
        {dir + "/fifo", "not a regular file"},
        {dir + "/ptmx", "not a regular file"},
        {"/dev/null", "not a regular file"},
        // Regular files of the kernel's: some block, some take events away.
        {dir + "/status", "on a kernel pseudo file system"},
        {"/proc/kmsg", "on a kernel pseudo file system"},
        {"/proc/self/mountinfo", "on a kernel pseudo file system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        struct stat st;
        // st is filled just to learn whether the path exists; its contents are not used.
        if (c.path == "/proc/kmsg" && stat(c.path.c_str(), &st) != 0)
            continue;  // a kernel without it
        r = run_program(TARVIK_CHECK_BIN, {"tarvik-check", c.path, "alice"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "tarvik-check: " + c.path + ": " + c.why + " (tarvik reads none)\n");
        EXPECT_EQ(r.out, "");
    }
    // The whole of standard error is compared, so the refused name must be the one thing told: the
    // empty file would otherwise bring further complaints.
    r = run("", {crd, "a/b"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tarvik would refuse the username: username must be a single path component\n");
    // The same file by a path longer than tarvik takes: the path is to blame.
    std::string long_path = dir;
    // Each "/." adds two characters and leads to the same directory, so the file can still be
    // opened while its path grows past the 1023 characters that tarvik takes.
    while (long_path.size() <= 1100)
        long_path += "/.";
    long_path += "/crd";
    r = run_program(TARVIK_CHECK_BIN, {"tarvik-check", long_path, "alice"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tarvik would refuse the crd-file path: crd-file path longer than 1023 characters\n");
}

// A sparse file of exabytes would keep the check reading for ever, and
// print a line for each piece that holds no token.
TEST_F(check, ends_on_a_huge_file_and_tells_empty_lines_once)
{
    const struct {
        std::string before;
        long long size;  // 0: the text as written
        // Null means that the file must be refused for its size. Otherwise this is the one line
        // that stands for all the empty ones.
        const char* expected;
    } cases[] = {
        {"[MOUNTS]\n", 1LL << 40, nullptr},
        {"[MOUNTS]\n", (64LL << 20) + 1, nullptr},
        {"[MOUNTS]\n" + std::string(100000, '\n') + "//s/a m\n", 0,
         ":2: [MOUNTS] ignored: 100000 lines in a row hold no token, to line 100001\n"},
        {"[MOUNTS]\n", 4 << 20, ":2: [MOUNTS] ignored: 4100 pieces of this line hold no token\n"},
        {"[MOUNTS]\n \n//s/a m\n", 0, ":2: [MOUNTS] ignored: holds no token\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        write_file(crd, c.before);
        if (c.size != 0) {
            // Extending a file with truncate writes no data, and the added part reads as zero
            // bytes. This makes even the largest row quick to set up where the file system
            // supports files with holes.
            ASSERT_EQ(truncate(crd.c_str(), c.size), 0);
        }
        for (const strings& args : {strings{"-q", crd}, strings{crd, "alice"}}) {
            strings argv{"tarvik-check"};
            argv.insert(argv.end(), args.begin(), args.end());
            run_result r = run_program(TARVIK_CHECK_BIN, argv);
            if (c.expected == nullptr) {
                EXPECT_EQ(r.status, 2);
                EXPECT_EQ(r.err, "tarvik-check: " + crd + ": " + std::to_string(c.size) +
                                     " bytes, larger than any crd-file (limit 64 MiB, see --max-size)\n");
                EXPECT_EQ(r.out, "");
            } else if (args.size() == 2 && args[1] == "alice") {
                // The line report exists just in the run for alice; the quiet run is there to show
                // that it ends. At most 2000 characters are printed on failure, because the output
                // could be very long if the lines were told one by one.
                EXPECT_NE(r.out.find(crd + c.expected), std::string::npos) << r.out.substr(0, 2000);
                // The first and the last match are at the same place only if the singular wording
                // occurs at most once. Where the plural wording is used, both searches find
                // nothing and are equal too.
                EXPECT_EQ(r.out.find("holds no token"), r.out.rfind("holds no token")) << r.out.substr(0, 2000);
            }
        }
    }
    // The limit can be raised and lowered.
    write_file(crd, complete(""));
    // 2 << 20 is 2097152 bytes, or 2 MiB, which lies between the two limits tried next: 1 refuses
    // the file and 3 lets it be read.
    ASSERT_EQ(truncate(crd.c_str(), 2 << 20), 0);
    run_result r = run_program(TARVIK_CHECK_BIN, {"tarvik-check", "--max-size=1", crd});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tarvik-check: " + crd + ": 2097152 bytes, larger than any crd-file (limit 1 MiB, see --max-size)\n");
    r = run_program(TARVIK_CHECK_BIN, {"tarvik-check", "--max-size=3", crd});
    EXPECT_NE(r.out.find("sections:"), std::string::npos) << r.err;
    // Zero, nothing, a negative number and a number followed by other text are refused as wrong
    // usage and not taken as some other limit.
    for (const char* bad : {"--max-size=0", "--max-size=", "--max-size=-1", "--max-size=1x"}) {
        r = run_program(TARVIK_CHECK_BIN, {"tarvik-check", bad, crd});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("usage: tarvik-check"), std::string::npos) << r.err;
    }
}

// The verdict's command is one an administrator may paste: it must name
// the very file, run nothing the file's name holds, and show nothing a
// terminal would act on.
TEST_F(check, the_command_it_shows_names_the_file_when_pasted)
{
    // Besides a plain name there is one with quotes and two command substitutions, one with escape
    // sequences and a newline, and one with a character that reverses the direction of text.
    const std::string names[] = {"plain.crd", "a b$(touch pwned)'x`touch pwned`.crd",
                                 "esc\x1b]0;title\x07 and\nnew line.crd", "bidi\xe2\x80\xaeq.crd"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string path = dir + "/" + name;
        std::string text = complete("");
        write_file(path, text);
        run_result r = run_program(TARVIK_CHECK_BIN, {"tarvik-check", path, "alice"});
        // The cast is needed because char may be signed: the bytes of UTF-8 text from 0x80 up
        // would then be negative and be taken for control bytes.
        for (char ch : r.out + r.err)
            EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << "a control byte reached the terminal";
        // The three bytes of this character are all above 0x1f, so the loop before does not catch
        // it and it needs a search of its own.
        EXPECT_EQ((r.out + r.err).find("\xe2\x80\xae"), std::string::npos);
        std::size_t start = r.out.find("tarvik ");
        std::size_t end = r.out.find(" alice mount would run, in this order:\n");
        // Without this stop, a verdict that was not printed would leave end at npos, and the word
        // cut out below would be a long piece of unrelated output.
        ASSERT_NE(end, std::string::npos) << r.out;
        // "tarvik " is 7 characters long, so this takes exactly the text between the command and
        // the user name, with whatever quoting the checker put around the path.
        std::string word = r.out.substr(start + 7, end - start - 7);
        // The word goes to the shell unquoted, as if pasted, so the shell undoes the quoting.
        // Changing to dir first matters: if a substitution in the name ran, its file would appear
        // where the access check looks for it.
        run_result pasted = run_program("/bin/bash", {"bash", "-c", "cd " + dir + " && cat -- " + word});
        EXPECT_EQ(pasted.status, 0) << word << pasted.err;
        EXPECT_EQ(pasted.out, text) << word;
        EXPECT_NE(access((dir + "/pwned").c_str(), F_OK), 0) << word;
        remove(path.c_str());
    }
}

// A FIFO is never opened for reading: a writer waiting on it would be let
// go, or a reader's data taken.
TEST_F(check, a_fifo_is_never_opened)
{
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Without IN_NONBLOCK the read at the end would wait for ever in the good case, when there is
    // no event to fetch.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch has to be in place before the checker starts, since inotify tells nothing of what
    // happened earlier.
    ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN | IN_ACCESS), 0);
    run_result r = run_program(TARVIK_CHECK_BIN, {"tarvik-check", fifo});
    EXPECT_EQ(r.status, 2);
    char events[4096];
    // A negative result means that no event was queued, so the FIFO was neither opened nor read.
    // An event would make read return its size.
    EXPECT_LT(read(watch, events, sizeof events), 0) << "the FIFO was opened";
    close(watch);
}

// What this machine would do with each mount point now, by tarvik's own
// checks, in the private /home of the root tests.
class check_here : public private_home {
protected:
    void SetUp() override
    {
        // The base fixture prepares the private /home first; what follows relies on it.
        private_home::SetUp();
        // A skip or a fatal failure in the base class ends just that function and not this one, so
        // it has to be asked for before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const auto& [from, to] : {std::pair{std::string(TARVIK_CHECK_BIN), check_bin},
                                       std::pair{std::string(TARVIK_CHECK_TMPFS_BIN), check_tmpfs_bin}}) {
            // Mode 0755 lets any user run the copy, which the runs as nobody need.
            write_file(to, read_file(from), 0755);
        }
    }
    // The "now" line below the preview line of /home/nobody/<name>.
    static std::string now_of(const std::string& out, const std::string& name)
    {
        // The comma ends the name, so dir cannot match a longer name. It also picks the preview
        // line, where options follow the mount point, and not the earlier report line, which ends
        // right after it.
        std::size_t at = out.find("mount point /home/nobody/" + name + ",");
        // A text is returned instead of failing here, so the caller's comparison fails and shows
        // which entry was not found.
        if (at == std::string::npos)
            return "(no entry for " + name + ")";
        // Skips to the line after the preview line and returns it whole, with its leading blanks
        // and without its newline.
        std::size_t start = out.find('\n', at) + 1;
        return out.substr(start, out.find('\n', start) - start);
    }

    // Set when the fixture is constructed, which is before SetUp runs, so bin_dir must already
    // have its value by then.
    const std::string check_bin = bin_dir + "/tarvik-check";
    // This build accepts tmpfs as well, which lets a tmpfs mount play the part of a CIFS mount
    // without a file server.
    const std::string check_tmpfs_bin = bin_dir + "/tarvik-check-tmpfs";
};

TEST_F(check_here, says_what_tarvik_would_do_with_each_mount_point)
{
    make_dir(home + "/dir");
    // Made with plain mkdir by root and left in root's hands, unlike dir, so that the ownership
    // check has something to refuse.
    ASSERT_EQ(mkdir((home + "/roots").c_str(), 0755), 0);
    ASSERT_EQ(symlink(victim.c_str(), (home + "/link").c_str()), 0);
    write_file(home + "/file", "");
    make_dir(home + "/mounted");
    // The mounted file system's top directory is given to nobody, so that ownership is not what
    // decides the mounted case.
    std::string owner = "uid=" + std::to_string(nobody.uid) + ",gid=" + std::to_string(nobody.gid);
    ASSERT_EQ(mount("tarvik-test", (home + "/mounted").c_str(), "tmpfs", 0, owner.c_str()), 0);
    std::string lines;
    // One entry per kind of mount point, with share and mount name alike. "missing" is listed here
    // but was not created above.
    for (const char* name : {"dir", "missing", "link", "file", "roots", "mounted"})
        lines += std::string("//s/") + name + " " + name + "\n";
    // Readable by nobody: the check reads with its caller's rights.
    write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n" + lines + "[USERS]\nnobody pw\n", 0644);

    const struct {
        const char* name;
        const char* as_root;    // tarvik-check as built: cifs and smb3 accepted
        const char* as_nobody;  // tmpfs accepted too
    } cases[] = {
        {"dir", "mount: goes ahead; umount: not a mount point", "mount: goes ahead; umount: not a mount point"},
        {"missing", "mount: no such directory, will be made; umount: no such directory",
         "mount: no such directory, will be made; umount: no such directory"},
        {"link", "mount: is a symbolic link; umount: is a symbolic link",
         "mount: is a symbolic link; umount: is a symbolic link"},
        {"file", "mount: not a directory; umount: not a directory", "mount: not a directory; umount: not a directory"},
        // Root's run for the user checks the user's ownership too.
        {"roots", "mount: not owned by the user; umount: not a mount point",
         "mount: not owned by the user; umount: not a mount point"},
        {"mounted", "mount: goes ahead; umount: not a CIFS mount",
         "mount: already mounted; umount: goes ahead"},
    };
    // The two runs read the same file and differ in the caller and in the build. That shows in the
    // mounted row: the first build does not count a tmpfs as a CIFS mount and would mount over it,
    // while the second finds it already mounted and would unmount it.
    run_result root_run = run_program(check_bin, {"tarvik-check", crd, "nobody"});
    run_result nobody_run = run_program(check_tmpfs_bin, {"tarvik-check", crd, "nobody"}, nobody);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(now_of(root_run.out, c.name), std::string("     now, as run by root: ") + c.as_root) << root_run.out;
        EXPECT_EQ(now_of(nobody_run.out, c.name), std::string("     now, as run by nobody: ") + c.as_nobody)
            << nobody_run.out << nobody_run.err;
    }
}

TEST_F(check_here, says_so_when_it_cannot_look_and_goes_on)
{
    make_dir(home + "/dir");
    // Both users have a line, so neither run stops for want of a password and both get as far as
    // looking at the mount points.
    write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//s/a dir\n//s/b other\n[USERS]\nnobody pw\n"
                    "tarvik-no-such-user pw\n", 0644);
    // nobody may not search a home of root's.
    ASSERT_EQ(chown(home.c_str(), 0, 0), 0);
    // With root as owner and no rights for others, nobody cannot pass through the home directory,
    // so every mount point below it is out of reach.
    ASSERT_EQ(chmod(home.c_str(), 0700), 0);
    run_result r = run_program(check_bin, {"tarvik-check", crd, "nobody"}, nobody);
    EXPECT_EQ(now_of(r.out, "dir"), "     now, as run by nobody: mount: cannot open (Permission denied); umount: "
                                    "cannot open (Permission denied)")
        << r.out;
    // The second entry must be looked at too: a failure on the first does not end the check.
    EXPECT_NE(now_of(r.out, "other").find("cannot open (Permission denied)"), std::string::npos);

    // No account and no home directory: one line each, and the rest.
    r = run_program(check_bin, {"tarvik-check", crd, "tarvik-no-such-user"});
    EXPECT_NE(r.out.find("  no account tarvik-no-such-user in the user database: the options get no uid= and gid=\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("     now: cannot open /home/tarvik-no-such-user: No such file or directory; no mount "
                         "point checked\n"),
              std::string::npos)
        << r.out;
    // Although no home directory could be opened, the preview still goes on to the last entry with
    // the path it would have.
    EXPECT_NE(r.out.find("  2. " TARVIK_MOUNT_HELPER ": share //s/b, mount point /home/tarvik-no-such-user/other"),
              std::string::npos);
}

} // namespace

namespace {

// A ticket entry is shown as mounted with the user's own ticket, and runs
// without a [USERS] line; a password entry beside it is skipped then. A
// file without one still runs nothing, and says the login password could.
TEST_F(check, ticket_entries_need_no_users_line)
{
    // The file has no [USERS] section at all. The two entries differ just in sec=krb5, and that
    // decides that the first runs and the second is skipped.
    run_result r = run("[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/k k -o sec=krb5\n//srv/p p\n", {crd, "alice"});
    EXPECT_NE(r.out.find("  1. " TARVIK_MOUNT_HELPER ": share //srv/k, mount point /home/alice/k, options -o,user=alice,"
                         "sec=krb5"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(", the user's own Kerberos ticket, no password\n     ticket cache: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  2. share //srv/p: skipped, the crd-file has no password for the user; a login with a "
                         "password mounts it with that password, where the login password is enabled\n"),
              std::string::npos)
        << r.out;
    // With the password entry alone nothing is left to run, so the verdict changes from a list of
    // mounts to the reason and the hint about the login.
    r = run("[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/p p\n", {crd, "alice"});
    EXPECT_NE(r.out.find("would run nothing: no acceptable [USERS] line for alice\n  a login with a password would "
                         "mount its shares with that password"),
              std::string::npos)
        << r.out;
}

} // namespace
