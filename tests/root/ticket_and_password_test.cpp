// SPDX-License-Identifier: MIT
// Entries that mount without the crd-file's password: a share mounted with
// the user's own Kerberos ticket, and a login's password handed over by
// root. Run as root in a private mount namespace (see private_home.hpp).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures/fuse_server.hpp"
#include "fixtures/private_home.hpp"
#include "fixtures/traced_helper.hpp"
#include "plan/run_report.hpp"
#include "system/mountinfo.hpp"
#include "system/path_walk.hpp"

namespace {

class ticket : public private_home {};

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t p = 0; (p = text.find(part, p)) != std::string::npos; p += part.size())
        ++n;
    return n;
}

const std::string no_users = "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/k k -o sec=krb5\n//srv/p p\n//srv/i i -o sec=krb5i\n";

// A user without a line in [USERS] still gets their ticket shares, and
// their helper gets no password of any kind; the shares that need one are
// each skipped with a reason.
TEST_F(ticket, entries_without_a_password_need_no_users_line)
{
    for (const char* d : {"/k", "/p", "/i"})
        make_dir(home + d);
    write_file(crd, no_users);
    for (bool root_run : {false, true}) {
        SCOPED_TRACE(root_run ? "root for the user" : "the user");
        ASSERT_TRUE(clear_record());
        run_result r = root_run ? as_root(recording, {crd, "nobody", "mount"})
                                : as_nobody(recording, {crd, "nobody", "mount"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, "skipped /home/nobody/p: the crd-file has no password for the user\n");
        std::vector<invocation> runs = read_record(record);
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].arguments[0], "//srv/k");
        EXPECT_EQ(runs[1].arguments[0], "//srv/i");
        for (const invocation& i : runs) {
            EXPECT_EQ(i.environment, strings{safe_path});
            EXPECT_EQ(i.arguments[2].find("pass"), std::string::npos) << i.arguments[2];
            EXPECT_EQ(i.arguments[2].rfind("-o,user=nobody,sec=krb5", 0), 0u) << i.arguments[2];
        }
    }
    // A file without a ticket entry reads as it always did: no line for
    // the user, nothing run and nothing said.
    ASSERT_TRUE(clear_record());
    write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/p p\n");
    for (const char* mode : {"mount", "umount"}) {
        run_result r = as_nobody(recording, {crd, "nobody", mode});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(read_file(record), "");
}

// The logout unmounts what its login mounted, also without the user's
// line: the ticket shares, and the password shares the user holds
// mounted; a mount point with nothing on it is left without a word.
TEST_F(ticket, unmounting_needs_no_password)
{
    for (const char* d : {"/k", "/p", "/q"})
        make_dir(home + d);
    write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/k k -o sec=krb5\n//srv/p p\n//srv/q q\n");
    mount_share(home + "/k");
    mount_share(home + "/p");
    run_result r = as_nobody(recording, {crd, "nobody", "umount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(is_mount_root(home + "/k"));
    EXPECT_FALSE(is_mount_root(home + "/p"));
    // Without a ticket entry and with nothing mounted, as before.
    write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/p p\n");
    mount_share(home + "/p");
    r = as_nobody(recording, {crd, "nobody", "umount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(is_mount_root(home + "/p")) << "a password share the user holds stayed mounted";
}

// KRB5CCNAME reaches the helper only when it names a cache of the user's
// own; the caller's text is never shown to them.
TEST_F(ticket, the_helper_gets_only_the_users_own_ticket_cache)
{
    make_dir(home + "/k");
    write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/k k -o sec=krb5\n");
    const std::string dir = "/home/.tarvik-test";
    const std::string own = dir + "/krb5cc_65534_Ab12", roots = dir + "/krb5cc_0", link = dir + "/krb5cc_link";
    const std::string collection = home + "/.krb5cc";
    write_file(own, "t", 0600);
    ASSERT_EQ(chown(own.c_str(), nobody.uid, nobody.gid), 0);
    write_file(roots, "t", 0600);
    ASSERT_EQ(symlink(own.c_str(), link.c_str()), 0);
    make_dir(collection);
    const std::string uid = std::to_string(nobody.uid);
    const struct {
        std::string value;
        bool handed_on;
    } cases[] = {
        {"FILE:" + own, true},
        {own, true},
        {"DIR:" + collection, true},
        {"KEYRING:persistent:" + uid, true},
        {"KCM:", true},
        {"KCM:" + uid, true},
        {"FILE:" + roots, false},
        {"FILE:" + link, false},
        {"FILE:" + dir + "/../.tarvik-test/krb5cc_65534_Ab12", false},
        {"FILE:" + dir + "/missing", false},
        {"DIR:" + own, false},
        {"KEYRING:persistent:0", false},
        {"KEYRING:session", false},
        {"MEMORY:krb5cc", false},
        {"krb5cc_65534_Ab12", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_TRUE(clear_record());
        run_options options;
        options.environment = {"KRB5CCNAME=" + c.value};
        run_result r = as_nobody(recording, {crd, "nobody", "mount"}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        std::vector<invocation> runs = read_record(record);
        ASSERT_EQ(runs.size(), 1u);
        const strings expected = c.handed_on ? strings{safe_path, "KRB5CCNAME=" + c.value} : strings{safe_path};
        EXPECT_EQ(runs[0].environment, expected);
    }
}

// Root's login session program hands tarvik the password the user logged
// in with on a pipe: the helper reads it from PASSWD_FD, never from its
// environment or arguments. The crd-file's password wins, and an ordinary
// caller can never hand tarvik a password.
TEST_F(ticket, the_login_password_reaches_the_helper_only_through_a_pipe)
{
    make_dir(home + "/p");
    make_dir(home + "/q");
    const std::string typed = "ty,ped pw";
    const std::string lines = "//srv/p p\n//srv/q q\n";
    run_options handed;
    handed.pipe_fd = 5;
    handed.pipe_text = typed;
    handed.environment = {"TARVIK_LOGIN_PASSWORD_FD=5"};

    write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n" + lines);
    run_result r = as_root(recording, {crd, "nobody", "mount"}, handed);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    std::vector<invocation> runs = read_record(record);
    ASSERT_EQ(runs.size(), 2u);
    for (const invocation& i : runs) {
        EXPECT_EQ(i.environment, (strings{safe_path, "PASSWD_FD=3"}));
        EXPECT_EQ(i.passwd_fd_text, typed);
        EXPECT_EQ(i.fds, "0,1,2,3,4");
        for (const std::string& a : i.arguments)
            EXPECT_EQ(a.find("ty,ped"), std::string::npos) << a;
    }

    // The file's password wins: it may be a service account's.
    ASSERT_TRUE(clear_record());
    write_crd(lines);
    r = as_root(recording, {crd, "nobody", "mount"}, handed);
    runs = read_record(record);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].environment, (strings{safe_path, "PASSWD=pw"}));
    EXPECT_EQ(runs[0].passwd_fd_text, "");

    // An ordinary caller's descriptor and variable count for nothing.
    ASSERT_TRUE(clear_record());
    write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/k k -o sec=krb5\n" + lines);
    r = as_nobody(recording, {crd, "nobody", "mount"}, handed);
    EXPECT_EQ(r.status, 1);
    runs = read_record(record);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].environment, strings{safe_path});
    EXPECT_EQ(count_of(r.err, "the crd-file has no password for the user"), 2u) << r.err;
}

// A login made without a password (a key, a ticket) is told once that its
// password shares need one; a password too long for the helper is named.
TEST_F(ticket, a_login_without_a_password_is_told_once)
{
    make_dir(home + "/p");
    make_dir(home + "/q");
    write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/p p\n//srv/q q\n");
    run_options handed;
    handed.pipe_fd = 4;
    handed.environment = {"TARVIK_LOGIN_PASSWORD_FD=4"};
    run_result r = as_root(recording, {crd, "nobody", "mount"}, handed);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, no_login_password_message);
    handed.pipe_text = std::string(256, 'x');
    r = as_root(recording, {crd, "nobody", "mount"}, handed);
    EXPECT_EQ(count_of(r.err, "the login password is longer than 255 bytes"), 2u) << r.err;
    EXPECT_EQ(read_file(record), "");
}

// A login password the server refused is not tried on the next share: an
// account that locks after a few failures would lock.
TEST_F(ticket, a_refused_login_password_is_not_tried_again)
{
    for (const char* d : {"/p", "/q", "/k"})
        make_dir(home + d);
    write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/p@refuse p\n//srv/q q\n//srv/k k -o sec=krb5\n");
    run_options handed;
    handed.pipe_fd = 4;
    handed.pipe_text = "wrong";
    handed.environment = {"TARVIK_LOGIN_PASSWORD_FD=4"};
    run_result r = as_root(recording, {crd, "nobody", "mount"}, handed);
    EXPECT_EQ(r.status, 1);
    std::vector<invocation> runs = read_record(record);
    ASSERT_EQ(runs.size(), 2u) << r.err;
    EXPECT_EQ(runs[0].arguments[0], "//srv/p@refuse");
    EXPECT_EQ(runs[1].arguments[0], "//srv/k");
    EXPECT_NE(r.err.find("skipped /home/nobody/q: the server refused the login password for an earlier share\n"),
              std::string::npos)
        << r.err;
}

// A ticket share whose helper found no key is explained in plain words:
// the user has no ticket. A password share saying the same is not.
TEST_F(ticket, a_missing_ticket_is_named)
{
    make_dir(home + "/k");
    make_dir(home + "/p");
    write_crd("//srv/k@nokey k -o sec=krb5\n//srv/p@nokey p\n");
    run_result r = as_nobody(recording, {crd, "nobody", "mount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count_of(r.err, no_ticket_text), 1u) << r.err;
    EXPECT_NE(r.err.find("/home/nobody/k: mount helper exited with status 32: " + std::string(no_ticket_text) + "\n"),
              std::string::npos)
        << r.err;
}

// A missing ticket is missing for every ticket share of the run: after the
// first helper that found no key, the others are skipped without a helper,
// with one line for all of them, and a login's five lines still reach the
// one about its password shares.
TEST_F(ticket, a_missing_ticket_ends_the_runs_ticket_entries)
{
    for (const char* d : {"/k1", "/k2", "/k3", "/k4", "/k5", "/p"})
        make_dir(home + d);
    const int log = private_dev_log();
    ASSERT_GE(log, 0);
    write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/k1@nokey k1 -o sec=krb5\n//srv/k2@nokey k2 -o sec=krb5\n"
                    "//other/k3@nokey k3 -o sec=krb5i\n//srv/p p\n//srv/k4@nokey k4 -o sec=krb5\n"
                    "//srv/k5@nokey k5 -o sec=krb5\n");
    run_options handed;
    handed.pipe_fd = 4;
    handed.environment = {"TARVIK_LOGIN_PASSWORD_FD=4"};
    run_result r = as_root(recording, {crd, "nobody", "mount"}, handed);
    EXPECT_EQ(r.status, 1);
    std::vector<invocation> runs = read_record(record);
    ASSERT_EQ(runs.size(), 1u) << r.err;
    EXPECT_EQ(runs[0].arguments[0], "//srv/k1@nokey");
    EXPECT_EQ(r.err, "mount error(126): Required key not available\n"
                     "Refer to the mount.cifs(8) manual page (e.g. man mount.cifs)\n"
                     "/home/nobody/k1: mount helper exited with status 32: " + std::string(no_ticket_text) + "\n"
                     "the other shares that need a Kerberos ticket are skipped\n"
                     "the shares that need a password are mounted only at a login with a password\n");
    // The log keeps a line for each.
    const strings logged = read_datagrams(log);
    for (const char* point : {"k2", "k3", "k4", "k5"})
        EXPECT_EQ(count_containing(logged, std::string(" on /home/nobody/") + point +
                                               ": skipped: no Kerberos ticket of the user's was found for an earlier "
                                               "share"),
                  1u)
            << point;
}

double seconds_since(const timespec& start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// KRB5CCNAME is the user's own text: a path through a FUSE file system of
// theirs that never answers, however it is spelt, or one hidden under a
// mount that a FUSE mount stands over, must not leave root's run waiting
// on it. Each step of the lookup is judged by its mount before anything is
// looked up in it.
TEST_F(ticket, the_ticket_cache_is_never_looked_up_on_a_users_file_system)
{
    SKIP_WITHOUT_FUSE();
    make_dir(home + "/k");
    make_dir(home + "/f");
    make_dir(home + "/s");
    make_dir(home + "/s/d");
    mount_share(home + "/s/d");
    write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/k k -o sec=krb5\n");
    fuse_server fuse, over;
    ASSERT_TRUE(fuse.start(home + "/f", "fuse.sshfs", nobody.uid, nobody.gid, 8)) << std::strerror(errno);
    ASSERT_TRUE(over.start(home + "/s", "fuse.rclone", nobody.uid, nobody.gid, 8)) << std::strerror(errno);
    for (const std::string& value :
         {std::string("FILE:/home/nobody/f/krb5cc"), std::string("//home/nobody/f/krb5cc"), std::string("FILE://home/nobody/f/krb5cc"),
          std::string("DIR:/home//nobody/f"), std::string("/home/nobody/s/d/krb5cc")}) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(clear_record());
        run_options options;
        options.environment = {"KRB5CCNAME=" + value};
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        run_result r = as_nobody(recording, {crd, "nobody", "mount"}, options);
        EXPECT_LT(seconds_since(start), 4) << "the run waited for the user's file system";
        EXPECT_EQ(r.status, 1);
        std::vector<invocation> runs = read_record(record);
        ASSERT_EQ(runs.size(), 1u) << r.err;
        EXPECT_EQ(runs[0].environment, strings{safe_path});
    }
}

// The first thing done with each step's descriptor is to judge its mount:
// a plain stat of the root of a FUSE mount of the user's would already ask
// their server, which need never answer, or may say the directory is
// root's. Whether the user's mount is a step on the way or the last name,
// the run neither waits nor hands the name on.
TEST_F(ticket, a_users_file_system_is_judged_before_its_root_is_looked_at)
{
    SKIP_WITHOUT_FUSE();
    make_dir(home + "/k");
    make_dir(home + "/f");
    write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/k k -o sec=krb5\n");
    for (fuse_server::attributes says : {fuse_server::attributes::none, fuse_server::attributes::roots}) {
        SCOPED_TRACE(says == fuse_server::attributes::roots ? "a server that says root's"
                                                            : "a server that never answers");
        fuse_server fuse;
        fuse.says = says;
        ASSERT_TRUE(fuse.start(home + "/f", "fuse.sshfs", nobody.uid, nobody.gid, 8)) << std::strerror(errno);
        for (const char* value : {"FILE:/home/nobody/f/krb5cc", "DIR:/home/nobody/f"}) {
            SCOPED_TRACE(value);
            ASSERT_TRUE(clear_record());
            run_options options;
            options.environment = {std::string("KRB5CCNAME=") + value};
            timespec start;
            clock_gettime(CLOCK_MONOTONIC, &start);
            run_result r = as_nobody(recording, {crd, "nobody", "mount"}, options);
            EXPECT_LT(seconds_since(start), 4) << "the run waited for the user's file system";
            EXPECT_EQ(r.status, 1);
            std::vector<invocation> runs = read_record(record);
            ASSERT_EQ(runs.size(), 1u) << r.err;
            EXPECT_EQ(runs[0].environment, strings{safe_path});
        }
        fuse.end();
    }
}

// A descriptor number that names no pipe at the start (a closed one, which
// our own log socket would then take) is no login password: the run reads
// nothing from it, and does not wait.
TEST_F(ticket, a_login_password_descriptor_that_is_no_pipe_is_not_read)
{
    ASSERT_GE(private_dev_log(), 0);
    make_dir(home + "/p");
    write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/p p\n");
    run_options options;
    options.environment = {"TARVIK_LOGIN_PASSWORD_FD=3"};
    run_result r = run_program("/usr/bin/timeout", {"timeout", "10", recording, crd, "nobody", "mount"}, options);
    EXPECT_EQ(r.status, 1) << "124: the run waited on the log's socket";
    EXPECT_EQ(read_file(record), "");
}

// The user may mount on a name of the cache's path while the run walks it:
// a mount that the table read before the walk does not name is looked up
// in the table again, never taken for one of root's.
TEST_F(ticket, a_mount_made_during_the_walk_is_judged_too)
{
    SKIP_WITHOUT_FUSE();
    make_dir(home + "/t");
    std::string before;
    ASSERT_TRUE(read_mountinfo(&before));
    mount_view view;
    set_mount_table(view, before);
    fuse_server fuse;
    ASSERT_TRUE(fuse.start(home + "/t", "fuse.sshfs", nobody.uid, nobody.gid, 8)) << std::strerror(errno);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    walked_path w = walk_path(home + "/t/krb5cc", nullptr, view);
    EXPECT_LT(seconds_since(start), 4) << "the walk waited for the user's file system";
    EXPECT_EQ(w.problem, walk_problem::users_file_system) << walk_problem_text(w.problem);
}

// What the real mount.cifs hands the kernel: a ticket entry sends no
// password (mount.cifs 7.0 always adds an empty "pass=" to sec=krb5, and
// would add any password it was given), and the login's password reaches
// mount(2) whole, its commas escaped by mount.cifs itself.
TEST_F(ticket, real_helper_sends_no_password_with_a_ticket_and_the_login_password_whole)
{
    ASSERT_NO_FATAL_FAILURE(require_tracing());
    make_dir(home + "/k");
    make_dir(home + "/p");
    write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//127.0.0.1/k k -o sec=krb5\n//127.0.0.1/p p\n");
    give_crd_to_nobody();
    const std::string trace = "/home/.tarvik-test/trace";
    for (bool root_run : {true, false}) {
        SCOPED_TRACE(root_run ? "root for the user" : "the user");
        run_result r = traced_run(root_run, "mount,execve", trace);
        std::vector<traced_mount> mounts = traced_mounts(read_file(trace));
        ASSERT_EQ(mounts.size(), 1u) << read_file(trace) << r.err;
        EXPECT_EQ(items_starting(mounts[0].items, "sec=krb5"), 1u) << mounts[0].data;
        for (const std::string& item : mounts[0].items)
            EXPECT_TRUE(item.rfind("pass", 0) != 0 || item == "pass=") << mounts[0].data;
        EXPECT_EQ(items_starting(mounts[0].items, "cruid=" + std::to_string(nobody.uid)), 1u) << mounts[0].data;
        EXPECT_EQ(read_file(trace).find("PASSWD"), std::string::npos);
    }
    run_options handed;
    handed.pipe_fd = 6;
    handed.pipe_text = "ty,ped pw";
    handed.environment = {"TARVIK_LOGIN_PASSWORD_FD=6"};
    traced_run(true, "mount,execve", trace, handed);
    const std::string traced = read_file(trace);
    std::vector<traced_mount> mounts = traced_mounts(traced);
    ASSERT_EQ(mounts.size(), 2u) << traced;
    EXPECT_NE(mounts[1].data.find(",pass=ty,,ped pw"), std::string::npos) << mounts[1].data;
    // Nowhere else: not in an argument of any program started.
    EXPECT_EQ(count_of(traced, "ped pw"), 1u) << traced;
}

} // namespace
