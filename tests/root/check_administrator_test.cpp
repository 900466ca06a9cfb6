// SPDX-License-Identifier: MIT
// tarvik-check as a new administrator uses it: a correct new file is clean,
// what older versions read differently is told only with --upgrade, a draft
// can be read as the administrator's file, and every mistake of a line is
// named, not only the first.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "fixtures/harness.hpp"

namespace {

class check_admin : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = make_temp_dir("tarvik-check-admin");
        crd = dir + "/crd";
    }
    void TearDown() override
    {
        remove_tree(dir);
    }
    run_result run(const std::string& file, const strings& args)
    {
        write_file(crd, file, 0600);
        strings argv{"tarvik-check"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(TARVIK_CHECK_BIN, argv);
    }
    // "FILE:LINE: warning: TEXT\n", with its note when there is one.
    std::string warning(long line, const std::string& text, const std::string& note = "") const
    {
        std::string where = crd + ":" + std::to_string(line) + ": ";
        return where + "warning: " + text + "\n" + (note.empty() ? "" : where + "note: " + note + "\n");
    }

    std::string dir;
    std::string crd;
};

// Only root's file is free of the ownership warning.
bool owned_by_root()
{
    return geteuid() == 0;
}

// Uses what this version added: -o lists and a password over 63 bytes.
const std::string new_file = "[MOUNT-CMD]\nmount.cifs -o vers=3.0,domain=EXAMPLE\n[MOUNTS]\n//srv/a m -o seal\n"
                             "[USERS]\nalice " + std::string(64, 'p') + "\n";

TEST_F(check_admin, a_correct_new_file_is_clean)
{
    run_result r = run(new_file, {crd, "alice"});
    EXPECT_EQ(r.err.find("older versions"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\n3 lines are read differently by older versions of tarvik: see --upgrade\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("options -o,user=alice,vers=3.0,domain=EXAMPLE,seal,"), std::string::npos) << r.out;
    if (!owned_by_root())
        GTEST_SKIP() << "a file not root's has its own warning";
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    for (const strings& args : {strings{"-q", crd, "alice"}, strings{"-q", crd}}) {
        r = run(new_file, args);
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    // The manual's own example.
    r = run_program("/bin/bash", {"bash", "-c", "\"$0\" -q \"$1\" alice && echo clean", TARVIK_CHECK_BIN, crd});
    EXPECT_EQ(r.out, "clean\n") << r.err;
}

// Asked for, each such line is told and counts, as before this version.
TEST_F(check_admin, upgrade_tells_each_line_older_versions_read_differently)
{
    for (const strings& args : {strings{"--upgrade", crd, "alice"}, strings{"--upgrade", "-q", crd}}) {
        SCOPED_TRACE(args[1]);
        run_result r = run(new_file, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(warning(2,
                                     "options \"vers=3.0,domain=EXAMPLE\" count for every entry of the file: older "
                                     "versions of tarvik ignored this text",
                                     "an older tarvik mounts without them")),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(warning(4, "options \"seal\" count for this entry: older versions of tarvik ignored this "
                                        "text",
                                     "an older tarvik mounts without them")),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(warning(6, "password of 64 bytes: older versions of tarvik accepted at most 63 and passed "
                                        "this line over",
                                     "an older tarvik takes a later line of alice instead")),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(owned_by_root() ? "\n3 warnings\n" : "\n4 warnings\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("see --upgrade"), std::string::npos) << r.out;
    }
    // A file that older versions read the same has nothing to tell.
    run_result r = run("[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/a m\n[USERS]\nalice pw\n", {"--upgrade", crd, "alice"});
    EXPECT_EQ(r.err.find("older"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("older"), std::string::npos) << r.out;
}

// Outside the administrator's paths the options of the administrator's
// tier skip their entries, as tarvik would there; a draft meant for those
// paths is read as it will be read once installed, and says so.
TEST_F(check_admin, a_draft_is_read_as_the_administrators_file_when_asked)
{
    const std::string draft = "[MOUNT-CMD]\nmount.cifs -o iocharset=utf8\n[MOUNTS]\n//srv/a m -o hard,actimeo=5\n"
                              "[USERS]\nalice pw\n";
    run_result r = run(draft, {crd, "alice"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(warning(2, "option \"iocharset\" is allowed only in the administrator's crd-file: tarvik "
                                    "skips every entry of the file",
                                 "only the configured crd-file and those in the configured directory may give it")),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("  1. share //srv/a: skipped, option \"iocharset\" is allowed only in the administrator's "
                         "crd-file\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("as a draft"), std::string::npos);

    const std::string draft_line = crd + ": checked as a draft of the administrator's crd-file (--as-administrators): "
                                         "the options allowed only there count as allowed";
    r = run(draft, {"--as-administrators", crd, "alice"});
    EXPECT_EQ(r.out.rfind(draft_line, 0), 0u) << r.out;
    EXPECT_NE(r.out.find(": share //srv/a, mount point /home/alice/m, options -o,user=alice,hard,actimeo=5,"
                         "iocharset=utf8,"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err.find("allowed only"), std::string::npos) << r.err;
    r = run(draft, {"--as-administrators", crd});
    EXPECT_EQ(r.out.rfind(draft_line, 0), 0u) << r.out;
    EXPECT_EQ(r.err.find("allowed only"), std::string::npos) << r.err;
    // What no crd-file may give stays refused.
    r = run(draft + "[MOUNTS]\n//srv/b n -o hard,uid=0\n", {"--as-administrators", crd, "alice"});
    EXPECT_NE(r.err.find(warning(8, "option \"uid\" is not allowed: tarvik skips this entry")), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("option \"hard\""), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1);
    if (!owned_by_root())
        GTEST_SKIP() << "a file not root's has its own warning";
    for (const strings& args : {strings{"--as-administrators", crd, "alice"}, strings{"-q", "--as-administrators", crd}}) {
        r = run(draft, args);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// tarvik's parser stops at the first refused item of a list: an
// administrator fixing it one run at a time would need a run per item.
TEST_F(check_admin, names_each_refused_item_and_text_after_the_mount_name)
{
    run_result r = run("[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/a m\n//srv/scan s -o exec,vers=3.11,username=svc_scan,"
                       "sec=lanman\n//fs01/Project Files projects\n[USERS]\nalice pw\n",
                       {crd, "alice"});
    EXPECT_EQ(r.status, 1);
    for (const std::string& expected :
         {warning(5, "option \"exec\" is not allowed: tarvik skips this entry"),
          crd + ":5: warning: option \"vers\" takes 1.0, 2.0, 2.1, 3, 3.0, 3.02, 3.1.1 or default: tarvik skips this "
                "entry\n",
          warning(5, "option \"username\" is not allowed: tarvik skips this entry"),
          crd + ":5: warning: option \"sec\" takes ",
          warning(6, "text after the mount name is ignored: the line mounts //fs01/Project on \"Files\"",
                  "a blank in a share or mount name is written \\040 (//server/Project\\040Files); options go only "
                  "in \"-o LIST\" right after the mount name")})
        EXPECT_NE(r.err.find(expected), std::string::npos) << expected << "\n" << r.err;
    EXPECT_NE(r.out.find(crd + ":6: [MOUNTS] entry 3: share //fs01/Project, mount point /home/alice/Files\n"),
              std::string::npos)
        << r.out;
}

TEST_F(check_admin, help_names_the_options)
{
    run_result r = run_program(TARVIK_CHECK_BIN, {"tarvik-check", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\n      --upgrade  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n      --as-administrators  "), std::string::npos) << r.out;
}

} // namespace
