// SPDX-License-Identifier: MIT
// tarvik-check as a new administrator uses it: a correct new file is clean,
// what older versions read differently is told only with --upgrade, a draft
// can be read as the administrator's file, and every mistake of a line is
// named, not only the first.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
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

    // The checker's line of the ticket cache, with options' environment.
    void expect_cache_line(const run_options& options, const std::string& line) const
    {
        run_result r = run_program(TARVIK_CHECK_BIN, {"tarvik-check", crd, "nobody"}, options);
        EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << r.out;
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

// An Active Directory site's file, as examples/ holds it: tickets, the
// login password for the rest, a service account's share for one group, a
// read-only share and a name with a blank, and no [USERS] section. Clean,
// for the whole file and for a user, and it says which secret each entry
// takes.
TEST_F(check_admin, the_ad_sites_example_is_clean)
{
    const std::string example = read_file(TARVIK_EXAMPLES_DIR "/ad-site.crd");
    ASSERT_NE(example.find("credentials="), std::string::npos);
    run_result r = run(example, {"--as-administrators", crd});
    EXPECT_EQ(r.err.find("no user could mount"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\nentries by secret: the user's Kerberos ticket: lines 13, 14, 18; a service account's "
                         "credentials file: line 16; a password, from the user's [USERS] line or the login: line 15\n"),
              std::string::npos)
        << r.out;
    r = run(example, {"--as-administrators", crd, "alice"});
    EXPECT_NE(r.out.find(", the user's own Kerberos ticket, no password\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  3. share //fs02.ad.example/Finance: not for alice"), std::string::npos) << r.out;
    if (!owned_by_root())
        GTEST_SKIP() << "a file not root's has its own warning";
    for (const strings& args : {strings{"--as-administrators", crd}, strings{"--as-administrators", crd, "alice"}}) {
        SCOPED_TRACE(args.size());
        r = run(example, args);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        strings quiet = args;
        quiet.insert(quiet.begin(), "-q");
        r = run(example, quiet);
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    // Only for the login password: clean too, and it says which need it.
    const std::string login_only = "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/a m\n";
    for (const strings& args : {strings{"-q", crd}, strings{"-q", crd, "alice"}}) {
        SCOPED_TRACE(args.size());
        r = run(login_only, args);
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    r = run(login_only, {crd, "alice"});
    EXPECT_NE(r.out.find("tarvik '" + crd + "' alice mount would run nothing: no acceptable [USERS] line for alice\n  a "
                         "login with a password would mount its shares with that password"),
              std::string::npos)
        << r.out;
}

// A blank written \040 in a new file is no warning: that older versions
// read the four characters as written is told only with --upgrade.
TEST_F(check_admin, a_blank_in_a_new_file_is_told_only_when_upgrading)
{
    const std::string file = "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/Project\\040Files p\n[USERS]\nalice pw\n";
    run_result r = run(file, {"--upgrade", crd});
    EXPECT_NE(r.err.find(warning(4, "share holds \"\\040\" or \"\\011\", now read as a blank or a tab: older versions "
                                    "of tarvik read the four characters as written",
                                 "an older tarvik mounts another share, or on another directory")),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.status, 1);
    if (!owned_by_root())
        GTEST_SKIP() << "a file not root's has its own warning";
    for (const strings& args : {strings{"-q", crd}, strings{"-q", crd, "alice"}}) {
        r = run(file, args);
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// The ticket cache a login of the user hands on when nothing names one:
// krb5.conf's default_ccache_name, read from the file KRB5_CONFIG names,
// else the library's built-in default.
TEST_F(check_admin, names_the_sites_default_ticket_cache)
{
    const std::string file = "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/k k -o sec=krb5\n";
    const std::string conf = dir + "/krb5.conf";
    const std::string prefix = "     ticket cache: the caller's or the login's KRB5CCNAME if it names a cache of "
                               "nobody's own, else ";
    // sssd's KCM default, in a directory that krb5.conf includes before its
    // own value.
    const std::string included = dir + "/krb5.conf.d";
    ASSERT_EQ(mkdir(included.c_str(), 0755), 0);
    write_file(included + "/kcm_default_ccache", "[libdefaults]\n    default_ccache_name = KCM:\n", 0644);
    write_file(included + "/ignored.rpmsave", "[libdefaults]\n    default_ccache_name = FILE:/wrong\n", 0644);
    const std::string with_include = "includedir " + included + "\n[libdefaults]\n default_ccache_name = FILE:/later\n";
    const struct {
        const char* name;
        std::string text;
        std::string said;
    } cases[] = {
        {"KCM", "[libdefaults]\n\tdefault_realm = AD.EXAMPLE\n\tdefault_ccache_name = KCM:\n", "KCM: (default_ccache_name in " + conf + ")"},
        {"per uid, after another section", "[realms]\n default_ccache_name = FILE:/wrong\n[libdefaults]\n default_ccache_name = DIR:/run/user/%{uid}/krb5cc\n",
         "DIR:/run/user/65534/krb5cc (default_ccache_name in " + conf + ")"},
        {"none", "[libdefaults]\n default_realm = AD.EXAMPLE\n",
         "FILE:/tmp/krb5cc_65534 (the built-in default: no default_ccache_name in " + conf + ")"},
        {"included first", with_include, "KCM: (default_ccache_name in " + included + "/kcm_default_ccache)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(conf, c.text, 0644);
        write_file(crd, file, 0600);
        run_options options;
        options.environment = {"KRB5_CONFIG=" + conf};
        expect_cache_line(options, prefix + c.said);
    }
    // A FIFO or a directory named first holds nothing up: it is passed over
    // for the next file.
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    write_file(conf, "[libdefaults]\n default_ccache_name = KCM:\n", 0644);
    run_options options;
    options.environment = {"KRB5_CONFIG=" + fifo + ":" + dir + ":" + conf};
    expect_cache_line(options, prefix + "KCM: (default_ccache_name in " + conf + ")");
    // A file that includes itself again and again is read once: read at
    // every depth, ten includes a file would be read 10^8 times.
    const std::string loop = dir + "/loop.conf";
    std::string includes;
    for (int i = 0; i < 10; ++i)
        includes += "include " + loop + "\n";
    write_file(loop, includes + "[libdefaults]\n default_realm = AD.EXAMPLE\n", 0644);
    options.environment = {"KRB5_CONFIG=" + loop + ":" + conf};
    expect_cache_line(options, prefix + "KCM: (default_ccache_name in " + conf + ")");
}

} // namespace
