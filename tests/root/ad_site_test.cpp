// SPDX-License-Identifier: MIT
// What Active Directory sites write into a crd-file: read-only shares,
// shares for some users only, share names with blanks, service accounts.
// Read off the real helper's mount(2) call, or the stand-in's record.
// Needs root, like every private_home test.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fixtures/fuse_server.hpp"
#include "fixtures/private_home.hpp"
#include "fixtures/traced_helper.hpp"

namespace {

using adsite = private_home;

// ro and noexec reach the kernel as mount flags, never as data; an entry's
// rw replaces the file's ro.
TEST_F(adsite, ro_and_noexec_become_mount_flags_and_an_entrys_rw_replaces_ro)
{
    ASSERT_NO_FATAL_FAILURE(require_tracing());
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
            EXPECT_EQ(items_starting(m.items, "vers=3.0"), 1u);
            for (const char* flag_item : {"ro", "rw", "noexec"}) {
                std::size_t exact = 0;
                for (const std::string& d : m.items)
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
    ASSERT_NO_FATAL_FAILURE(require_tracing());
    write_crd("//127.0.0.1/Project\\040Files Project\\040Files\n");
    give_crd_to_nobody();
    const std::string trace = "/home/.tarvik-test/trace";
    r = traced_run(false, "mount", trace);
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<traced_mount> mounts = traced_mounts(read_file(trace));
    ASSERT_EQ(mounts.size(), 1u) << read_file(trace);
    EXPECT_EQ(mounts[0].source, "//127.0.0.1/Project Files");
}

// The user database of the test's own namespace: a copy of /etc/group
// with a group finance of nobody's, bound over /etc/group there only (the
// machine's file is never written), and the bind undone at the end.
struct private_groups {
    bool bound = false;
    explicit private_groups(const std::string& extra)
    {
        const std::string copy = "/home/.tarvik-test/group";
        write_file(copy, read_file("/etc/group") + extra, 0644);
        bound = mount(copy.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
        EXPECT_TRUE(bound) << "bind /etc/group: " << std::strerror(errno);
    }
    ~private_groups()
    {
        if (bound) {
            EXPECT_EQ(umount2("/etc/group", MNT_DETACH), 0) << std::strerror(errno);
        }
    }
};

strings shares_run()
{
    strings shares;
    for (const invocation& i : read_record(record))
        shares.push_back(i.arguments.at(0));
    EXPECT_TRUE(clear_record());
    return shares;
}

// x-tarvik.users= and x-tarvik.groups=: an entry not for the user is left
// out without a word, by name or by the user database's groups; an unmount
// takes every entry.
TEST_F(adsite, an_entry_only_for_some_users_or_groups_is_left_out_for_the_others)
{
    private_groups groups("tarvik-finance:x:5000:nobody\ntarvik-empty:x:5001:\n");
    ASSERT_TRUE(groups.bound);
    ASSERT_EQ(mkdir("/home/daemon", 0755), 0);
    ASSERT_EQ(chown("/home/daemon", 1, 1), 0);
    write_file(crd, "[MOUNT-CMD]\nmount.cifs -o x-tarvik.users=nobody:daemon\n[MOUNTS]\n"
                    "//srv/all all\n"
                    "//srv/fin fin -o vers=3.0,x-tarvik.groups=tarvik-empty:tarvik-finance\n"
                    "//srv/own own -o x-tarvik.users=daemon\n"
                    "//srv/none none -o x-tarvik.groups=tarvik-empty\n"
                    // nobody's primary group, named in no member list.
                    "//srv/prim prim -o x-tarvik.groups=nogroup\n"
                    // A refused share of an entry not for the user is not
                    // told either.
                    "//srv/a,uid=0 bad -o x-tarvik.users=daemon\n"
                    "[USERS]\nnobody pw\ndaemon pw2\nbin pw3\n");
    run_result r = as_root(recording, {crd, "nobody", "mount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    const std::vector<invocation> runs = read_record(record);
    ASSERT_EQ(runs.size(), 3u);
    // Nothing of x-tarvik reaches the helper.
    EXPECT_EQ(runs[1].arguments.at(2).find("x-tarvik"), std::string::npos) << runs[1].arguments.at(2);
    EXPECT_NE(runs[1].arguments.at(2).find(",vers=3.0,"), std::string::npos) << runs[1].arguments.at(2);
    EXPECT_EQ(shares_run(), (strings{"//srv/all", "//srv/fin", "//srv/prim"}));
    r = as_nobody(recording, {crd, "nobody", "mount"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(shares_run(), (strings{"//srv/all", "//srv/fin", "//srv/prim"}));
    r = as_root(recording, {crd, "daemon", "mount"});
    EXPECT_EQ(r.err, "crd-file line 9: skipped: share holds a comma\n");
    EXPECT_EQ(shares_run(), (strings{"//srv/all", "//srv/own"}));
    // A user the file-wide list leaves out gets nothing.
    ASSERT_EQ(mkdir("/home/bin", 0755), 0);
    r = as_root(recording, {crd, "bin", "mount"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(shares_run(), strings{});

    // tarvik-check says which are not for the user.
    r = run_program(TARVIK_CHECK_BIN, {"tarvik-check", crd, "nobody"});
    EXPECT_NE(r.out.find("  3. share //srv/own: not for nobody (x-tarvik.users or x-tarvik.groups): left out without "
                         "a word\n  4. share //srv/none: not for nobody"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  2. " TARVIK_MOUNT_HELPER ": share //srv/fin, "), std::string::npos) << r.out;

    // The unmount takes every entry, whoever it is for now.
    for (const char* name : {"own", "none"}) {
        make_dir(home + "/" + name);
        mount_share(home + "/" + name);
    }
    r = as_nobody(recording, {crd, "nobody", "umount"});
    EXPECT_EQ(r.status, 1);
    for (const char* name : {"own", "none"})
        EXPECT_FALSE(is_mount_root(home + "/" + name)) << name;
}

// AD groups' names hold blanks ("Domain Users"): written \040, as in a
// mount name. Written raw, the blank ended the list and the entry went to
// the members of the group named by its first word; now it is refused,
// and both the log and tarvik-check say why.
TEST_F(adsite, a_groups_name_with_a_blank_is_written_040_and_a_raw_blank_refuses_the_entry)
{
    // A group of many members needs a large buffer; a second name of a
    // group's gid is not the name the user database gives the user.
    std::string many = "tarvik-many:x:5004:";
    for (int i = 0; i < 20000; ++i)
        many += "member" + std::to_string(i) + ",";
    private_groups groups("tarvik-domain users:x:5002:nobody\ntarvik-scanner:x:5003:nobody\n" + many +
                          "nobody\ntarvik-alias:x:5002:\n");
    ASSERT_TRUE(groups.bound);
    int log = private_dev_log();
    ASSERT_GE(log, 0);
    for (const char* name : {"/du", "/many"})
        make_dir(home + name);
    write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n"
                    "//srv/du du -o x-tarvik.groups=tarvik-domain\\040users\n"
                    "//srv/scan scan -o vers=3.0,x-tarvik.groups=tarvik-scanner users\n"
                    "//srv/other other -o x-tarvik.groups=tarvik-domain\n"
                    "//srv/many many -o x-tarvik.groups=tarvik-empty:tarvik-many\n"
                    "//srv/alias alias -o x-tarvik.groups=tarvik-alias\n"
                    "[USERS]\nnobody pw\n");
    run_result r = as_root(recording, {crd, "nobody", "mount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "crd-file line 5: an option is not allowed\n");
    EXPECT_EQ(shares_run(), (strings{"//srv/du", "//srv/many"}));
    const strings logged = read_datagrams(log);
    bool refusal_logged = false;
    for (const std::string& line : logged)
        refusal_logged |= line.find("mount for nobody by root (uid 0): share //srv/scan on crd-file line 5: skipped: "
                                    "text follows option \"x-tarvik.groups\": a blank ends the list; in a name it "
                                    "is written \\040") != std::string::npos;
    EXPECT_TRUE(refusal_logged) << testing::PrintToString(logged);

    r = run_program(TARVIK_CHECK_BIN, {"tarvik-check", crd, "nobody"});
    EXPECT_NE(r.err.find(crd + ":5: warning: text follows option \"x-tarvik.groups\": a blank ends the list; in a "
                               "name it is written \\040: tarvik skips this entry\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("  1. " TARVIK_MOUNT_HELPER ": share //srv/du, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  2. share //srv/scan: skipped, text follows option \"x-tarvik.groups\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  3. share //srv/other: not for nobody"), std::string::npos) << r.out;
}

// A group name that two sources of the user database both hold (a local
// group and a directory's, files before sss), with the user in the second
// only: id -Gn shows the name among the user's groups, and an entry for
// that group must mount for them, as it always did.
TEST_F(adsite, a_group_name_held_twice_is_the_users_by_either_gid)
{
    private_groups groups("tarvik-staff:x:5020:\ntarvik-staff:x:5021:nobody\n");
    ASSERT_TRUE(groups.bound);
    make_dir(home + "/staff");
    write_crd("//srv/staff staff -o x-tarvik.groups=tarvik-staff\n");
    run_result r = as_root(recording, {crd, "nobody", "mount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(shares_run(), strings{"//srv/staff"}) << "nobody is in a group named tarvik-staff";
}

// A raw blank before x-tarvik.users= or x-tarvik.groups= leaves the whole
// item in the ignored text after the list: the entry, meant for some
// users only, must not mount for every other user of the file.
TEST_F(adsite, an_audience_after_a_raw_blank_mounts_for_no_one_else)
{
    make_dir(home + "/m");
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"an entry's list", "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/own m -o rw x-tarvik.users=daemon\n"},
        {"the file-wide list", "[MOUNT-CMD]\nmount.cifs -o vers=3.0 x-tarvik.users=daemon\n[MOUNTS]\n//srv/own m\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(crd, c.file + "[USERS]\nnobody pw\ndaemon pw2\n");
        as_root(recording, {crd, "nobody", "mount"});
        EXPECT_EQ(shares_run(), strings{}) << "the entry is daemon's only";
    }
}

const std::string service_file = "/home/.tarvik-test/scanner.cred";

// A service account's file, root's and 0600, in the private /home.
void write_service_file()
{
    write_file(service_file, "username=svc-scan\npassword=Sc4nner-Secret\ndomain=ADSITE\n", 0600);
}

// The real helper reads the name, the password and the domain from the
// file: they are the ones in mount(2), without a [USERS] line of the
// user's; the mount is still the user's.
TEST_F(adsite, a_service_accounts_file_gives_the_name_and_password_the_kernel_gets)
{
    ASSERT_NO_FATAL_FAILURE(require_tracing());
    const std::string program = bin_dir + "/tarvik-real-admin";
    write_file(program, read_file(TARVIK_REAL_ADMIN_BIN), 0700);
    ASSERT_EQ(chmod(program.c_str(), 04755), 0);
    write_service_file();
    make_dir(home + "/scan");
    // The administrator's crd-file, root's: read as root for nobody too.
    write_file(crd, "[MOUNT-CMD]\nmount.cifs -o vers=3.0,domain=OTHER\n[MOUNTS]\n"
                    "//127.0.0.1/scan scan -o credentials=" + service_file + ",ro\n");
    const std::string trace = "/home/.tarvik-test/trace";
    const std::string uid = std::to_string(nobody.uid);
    const std::string gid = std::to_string(nobody.gid);
    for (bool root_run : {true, false}) {
        SCOPED_TRACE(root_run ? "root for the user" : "the user");
        unlink(trace.c_str());
        strings argv{"strace", "-f", "-qq", "-e", "trace=mount,execve", "-s", "4096", "-o", trace};
        if (!root_run)
            argv.insert(argv.end(), {"-u", "nobody"});
        argv.insert(argv.end(), {program, crd, "nobody", "mount"});
        run_options options;
        options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
        run_result r = run_program("/usr/bin/strace", argv, options);
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string traced = read_file(trace);
        // tarvik's own argument: no user=, no password anywhere.
        EXPECT_NE(traced.find("\"//127.0.0.1/scan\", \".\", \"-o,vers=3.0,domain=OTHER,ro,credentials=" + service_file +
                              ",uid=" + uid + ",gid=" + gid + ",forceuid,forcegid,cruid=" + uid + ",nosuid,nodev\"]"),
                  std::string::npos)
            << traced;
        EXPECT_EQ(traced.find("PASSWD"), std::string::npos) << traced;
        std::vector<traced_mount> mounts = traced_mounts(traced);
        ASSERT_EQ(mounts.size(), 1u) << traced;
        const traced_mount& m = mounts[0];
        for (const char* flag : {"MS_RDONLY", "MS_NOSUID", "MS_NODEV"})
            EXPECT_NE(m.flags.find(flag), std::string::npos) << flag << ": " << m.flags;
        const struct {
            std::string prefix;
            std::string item;
        } items[] = {
            {"user=", "user=svc-scan"},         {"pass=", "pass=Sc4nner-Secret"}, {"domain=", "domain=ADSITE"},
            {"uid=", "uid=" + uid},             {"gid=", "gid=" + gid},           {"cruid=", "cruid=" + uid},
            {"forceuid", "forceuid"},           {"forcegid", "forcegid"},
        };
        for (const auto& i : items) {
            EXPECT_EQ(items_starting(m.items, i.prefix), 1u) << i.prefix << ": " << m.data;
            EXPECT_EQ(items_starting(m.items, i.item), 1u) << i.item << ": " << m.data;
        }
        EXPECT_EQ(items_starting(m.items, "credentials"), 0u) << m.data;
        // The helper's complaint about the missing CIFS module, never the
        // password, reaches the caller.
        EXPECT_EQ(r.err.find("Sc4nner-Secret"), std::string::npos) << r.err;
    }
}

// The file is checked right before each mount: a link on the way, a file
// others may read or write or that is not root's, a directory others may
// write skip the entry, with why; an unmount needs no [USERS] line either.
TEST_F(adsite, a_service_accounts_file_that_others_could_read_or_redirect_skips_its_entry)
{
    make_dir(home + "/scan");
    write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/scan scan -o credentials=/home/.svc/dir/scanner.cred\n");
    const std::string dir = "/home/.svc/dir";
    const std::string file = dir + "/scanner.cred";
    const struct {
        const char* name;
        bool (*spoil)(const std::string& dir, const std::string& file);
        std::string said;  // "": mounted
    } cases[] = {
        {"root's, 0600, in root's directories", [](const std::string&, const std::string&) { return true; }, ""},
        {"readable by its group", [](const std::string&, const std::string& f) { return chmod(f.c_str(), 0640) == 0; },
         "others than root may read or write the credentials file"},
        {"nobody's", [](const std::string&, const std::string& f) { return chown(f.c_str(), 65534, 0) == 0; },
         "the credentials file is not owned by root"},
        {"a link to a good file",
         [](const std::string&, const std::string& f) {
             return rename(f.c_str(), (f + ".real").c_str()) == 0 && symlink((f + ".real").c_str(), f.c_str()) == 0;
         },
         "a symbolic link on the way to the credentials file"},
        {"a directory on the way a link",
         [](const std::string& d, const std::string&) {
             return rename(d.c_str(), (d + ".real").c_str()) == 0 && symlink((d + ".real").c_str(), d.c_str()) == 0;
         },
         "a symbolic link on the way to the credentials file"},
        {"a directory others may write",
         [](const std::string& d, const std::string&) { return chmod(d.c_str(), 01777) == 0; },
         "a directory on the way to the credentials file is not root's, or others may write it"},
        {"a directory of nobody's",
         [](const std::string& d, const std::string&) { return chown(d.c_str(), 65534, 0) == 0; },
         "a directory on the way to the credentials file is not root's, or others may write it"},
        {"missing", [](const std::string&, const std::string& f) { return unlink(f.c_str()) == 0; },
         "cannot open the credentials file: No such file or directory"},
        {"a directory",
         [](const std::string&, const std::string& f) { return unlink(f.c_str()) == 0 && mkdir(f.c_str(), 0700) == 0; },
         "the credentials file is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remove_tree("/home/.svc");
        ASSERT_EQ(mkdir("/home/.svc", 0755), 0);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        write_file(file, "username=svc\npassword=pw\n", 0600);
        ASSERT_TRUE(c.spoil(dir, file));
        ASSERT_TRUE(clear_record());
        run_result r = as_nobody(recording, {crd, "nobody", "mount"});
        EXPECT_EQ(r.status, 1);
        std::vector<invocation> runs = read_record(record);
        if (c.said.empty()) {
            EXPECT_EQ(r.err, "");
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(runs[0].arguments.at(2).rfind("-o,credentials=/home/.svc/dir/scanner.cred,uid=", 0), 0u)
                << runs[0].arguments.at(2);
            EXPECT_EQ(runs[0].environment, strings{safe_path});
        } else {
            EXPECT_EQ(r.err, "skipped " + home + "/scan: " + c.said + "\n");
            EXPECT_TRUE(runs.empty());
        }
    }

    // Without a [USERS] line of the user's, the unmount takes it too.
    mount_share(home + "/scan");
    run_result r = as_nobody(recording, {crd, "nobody", "umount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(is_mount_root(home + "/scan"));

    // tarvik-check shows whose name and password the entry mounts with, and
    // the file's state.
    remove_tree("/home/.svc");
    r = run_program(TARVIK_CHECK_TMPFS_BIN, {"tarvik-check", crd, "nobody"});
    EXPECT_NE(r.out.find("the service account's name and password from the credentials file\n"
                         "     credentials file /home/.svc/dir/scanner.cred: cannot open the credentials file: No such "
                         "file or directory\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find(":4: warning: cannot open the credentials file: No such file or directory: tarvik skips this "
                         "entry"),
              std::string::npos)
        << r.err;
}

// A directory of root's that a group of users may write takes a FUSE mount
// of one of them, whose server says whatever it likes: that root owns the
// directory and the file, mode 0600; or it never answers at all. The file
// would be read by root's helper and sent to the server, and a run's wait
// on it would hold the user's mounts lock: every entry with it is skipped,
// at once and by name, for whichever user the run is, and tarvik-check says
// the same.
TEST_F(adsite, a_credentials_file_on_a_users_file_system_is_refused_unasked)
{
    SKIP_WITHOUT_FUSE();
    make_dir(home + "/scan");
    write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/scan scan -o credentials=/home/.svc/dir/scanner.cred\n");
    remove_tree("/home/.svc");
    ASSERT_EQ(mkdir("/home/.svc", 0755), 0);
    ASSERT_EQ(mkdir("/home/.svc/dir", 0775), 0);
    const char* said = "the credentials file lies on a file system of the user's";
    for (fuse_server::attributes says : {fuse_server::attributes::roots, fuse_server::attributes::none}) {
        SCOPED_TRACE(says == fuse_server::attributes::roots ? "a server that says root's"
                                                            : "a server that never answers");
        fuse_server server;
        server.serve_file = true;
        server.says = says;
        ASSERT_TRUE(server.start("/home/.svc/dir", "fuse.sshfs", nobody.uid, nobody.gid, 8)) << std::strerror(errno);
        for (bool by_root : {true, false}) {
            SCOPED_TRACE(by_root ? "root's run" : "the user's run");
            ASSERT_TRUE(clear_record());
            timespec start, end;
            clock_gettime(CLOCK_MONOTONIC, &start);
            run_result r = by_root ? as_root(recording, {crd, "nobody", "mount"})
                                   : as_nobody(recording, {crd, "nobody", "mount"});
            clock_gettime(CLOCK_MONOTONIC, &end);
            EXPECT_LT(end.tv_sec - start.tv_sec, 4) << "the run waited for the user's file system";
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "skipped " + home + "/scan: " + said + "\n");
            EXPECT_EQ(read_file(record), "") << "a helper ran";
        }
        timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        run_result r = run_program(TARVIK_CHECK_TMPFS_BIN, {"tarvik-check", crd, "nobody"});
        clock_gettime(CLOCK_MONOTONIC, &end);
        EXPECT_LT(end.tv_sec - start.tv_sec, 4) << "tarvik-check waited for the user's file system";
        EXPECT_NE(r.out.find("     credentials file /home/.svc/dir/scanner.cred: " + std::string(said) + "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("may be used"), std::string::npos) << r.out;
        server.end();
    }
}

} // namespace
