// SPDX-License-Identifier: MIT
// Logins through real libpam: a PAM application of the tests' own holds
// sessions open as sshd and login do, on the session lines of Debian 12's
// own service files and the common stacks that the real pam-auth-update
// writes with the profile enabled. The module starts its session program,
// which runs a copy of tarvik whose helper really mounts a tmpfs. Needs
// root, like every private_home test; /run, /etc/pam.d and /etc/passwd are
// private to the test's mount namespace too.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <linux/magic.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixtures/fuse_server.hpp"
#include "fixtures/private_home.hpp"

#include "fixtures/login_fixture.hpp"

namespace {
TEST_F(login, users_pam_environment_never_reaches_root_on_the_sshd_stack)
{
    // Debian's sshd reads ~/.pam_environment (pam_env user_readenv=1) after
    // common-session: at close, the PAM environment holds the user's
    // loader variables.
    install_root(PRELOAD_PROBE, home + "/probe.so", 0755);
    write_file(home + "/.pam_environment",
               "LD_PRELOAD DEFAULT=" + home + "/probe.so\nLD_LIBRARY_PATH DEFAULT=" + home +
                   "\nPATH DEFAULT=" + home + "\n",
               0644);
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    pam_host& host = start("sshd", "nobody");
    std::string said = host.open_session();
    EXPECT_EQ(mounts_on(home + "/m"), 1) << said;
    said = host.close_session();
    EXPECT_EQ(mounts_on(home + "/m"), 0) << said;
    // The probe itself works: a shell loads it.
    EXPECT_EQ(read_file(probe_record), "") << "a root program loaded the user's library";
    run_options options;
    options.environment = {safe_path, "LD_PRELOAD=" + home + "/probe.so"};
    run_program("/bin/true", {"true"}, options);
    EXPECT_TRUE(contains(read_file(probe_record), "uid 0 euid 0")) << "the probe library never records";
}

TEST_F(login, systemd_user_manager_never_keeps_the_shares_mounted)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    for (bool by_hand : {false, true}) {
        SCOPED_TRACE(by_hand ? "module put into systemd-user's stack by hand" : "Debian's stacks");
        // By hand: the module skips systemd's user manager all the same.
        if (by_hand) {
            strings lines = debian_session_lines("systemd-user");
            lines.push_back(module_line);
            write_service("systemd-user", lines);
        }
        for (int round = 0; round < 2; ++round) {
            pam_host& ssh = start("sshd", "nobody");
            EXPECT_TRUE(succeeded(ssh.open_session()));
            // Beside the first login: opened as root, closed after giving up
            // root, as systemd's user manager does.
            pam_host& manager = start("systemd-user", "nobody");
            EXPECT_TRUE(succeeded(manager.open_session()));
            EXPECT_EQ(manager.ask("drop-root " + std::to_string(nobody.uid) + " " + std::to_string(nobody.gid),
                                  "dropped"),
                      "dropped\n");
            EXPECT_EQ(mounts_on(home + "/m"), 1);
            std::string said = ssh.close_session();
            EXPECT_EQ(mounts_on(home + "/m"), 0) << "logout " << round << " left the shares mounted: " << said;
            manager.close_session();
            EXPECT_EQ(mounts_on(home + "/m"), 0);
        }
    }
}

TEST_F(login, messages_name_no_crd_file_text_the_user_cannot_see)
{
    make_dir(home + "/m");
    // Another user's line, put below a mount section by mistake.
    write_crd("//srv/a m\ncarol Carol-S3cret\n//srv/b,x missing\n");
    pam_host& host = start("sshd", "nobody");
    std::string said = host.open_session();
    EXPECT_EQ(mounts_on(home + "/m"), 1) << said;
    EXPECT_FALSE(contains(said, "Carol-S3cret")) << said;
    EXPECT_FALSE(contains(said, "missing")) << said;
    EXPECT_TRUE(contains(said, "info: tarvik: crd-file line 5: skipped: no such directory\n")) << said;
    EXPECT_TRUE(contains(said, "info: tarvik: crd-file line 6: skipped: share holds a comma\n")) << said;
    // PAM_SILENT (login's .hushlogin) shows nothing; a close shows nothing
    // and needs no conversation.
    ASSERT_EQ(umount2((home + "/m").c_str(), 0), 0);
    pam_host& hushed = start("login", "nobody");
    said = hushed.open_session(" silent");
    EXPECT_EQ(said, "open 0\n");
    EXPECT_EQ(mounts_on(home + "/m"), 1);
    host.close_session(" silent noconv");
    said = hushed.close_session(" silent noconv");
    EXPECT_EQ(said, "close 0\n");
    EXPECT_EQ(mounts_on(home + "/m"), 0);
}

TEST_F(login, non_login_services_neither_mount_nor_record)
{
    struct listing {
        const char* name;
        const char* file;  // nullptr: no administrator's list
        const char* skipped;
        const char* recorded;
    };
    const listing cases[] = {
        {"built-in list: cron", nullptr, "cron", "login"},
        {"built-in list: systemd's user manager", nullptr, "systemd-user", "login"},
        {"administrator's list replaces it", "# batch jobs\natd\n", "atd", "cron"},
        {"list of several, one a line", "anacron  atd # both\n\tsshd\n", "sshd", "login"},
    };
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    for (const listing& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file != nullptr)
            write_file(skip_file, c.file, 0644);
        // By hand, in any stack: the list decides, not the stack.
        for (const char* service : {c.skipped, c.recorded})
            write_service(service, {permit_line, module_line});
        pam_host& job = start(c.skipped, "nobody");
        EXPECT_EQ(job.open_session(), "open 0\n");
        EXPECT_EQ(mounts_on(home + "/m"), 0);
        EXPECT_EQ(read_file(records_dir + "/nobody"), "") << "a non-login session was recorded";

        pam_host& user = start(c.recorded, "nobody");
        EXPECT_TRUE(succeeded(user.open_session()));
        EXPECT_EQ(mounts_on(home + "/m"), 1);
        // A job that ends while the user is logged in unmounts nothing.
        EXPECT_EQ(job.close_session(), "close 0\n");
        EXPECT_EQ(mounts_on(home + "/m"), 1);
        user.close_session();
        EXPECT_EQ(mounts_on(home + "/m"), 0);
    }
}

TEST_F(login, su_and_sudo_i_mount_the_target_users_shares_as_root)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    for (const char* service : {"login", "sudo-i"}) {
        SCOPED_TRACE(service);
        // su runs PAM with the invoking user as real uid: the module's child
        // takes root in full all the same.
        host_options su;
        su.as_su = true;
        pam_host& host = start(service, "nobody", su);
        std::string said = host.open_session();
        EXPECT_TRUE(succeeded(said)) << said;
        ASSERT_EQ(mounts_on(home + "/m"), 1) << said;
        struct statvfs vfs;
        ASSERT_EQ(statvfs((home + "/m").c_str(), &vfs), 0);
        EXPECT_NE(vfs.f_flag & ST_NOSUID, 0u);
        EXPECT_NE(vfs.f_flag & ST_NODEV, 0u);
        struct stat st;
        ASSERT_EQ(stat((home + "/m").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, nobody.uid);
        said = host.close_session();
        EXPECT_EQ(mounts_on(home + "/m"), 0) << said;
    }
    // Plain sudo's stack is not interactive: the profile leaves it alone.
    std::string said = login_once("sudo", "nobody");
    EXPECT_EQ(mounts_on(home + "/m"), 0) << said;
    EXPECT_EQ(read_file(records_dir + "/nobody"), "");
}

TEST_F(login, user_names_that_cannot_name_a_record_file_are_refused)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    const std::string names[] = {
        ".",        "..",         "../nobody", "nobody/..",  "-nobody", ".nobody",           "nobody\n",
        "nob\033x", "nobody ",    "no,body",   "nobody\\x",  "nöbody",  std::string(64, 'a'),
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        write_service("login", {permit_line, module_line});
        pam_host& host = start("login", name);
        std::string said = host.open_session();
        EXPECT_EQ(said, "info: tarvik: user name refused: only letters, digits and . _ - @ $ are allowed, at most 63\n"
                        "open 0\n");
        EXPECT_EQ(access(records_dir.c_str(), F_OK), -1) << "the module went on to its records";
        EXPECT_EQ(mounts_on(home + "/m"), 0);
    }
    // The longest name still taken, and the characters login names are made of.
    for (const std::string& name :
         {std::string(63, 'a'), std::string("a.b_c-d@example.org"), std::string("_x"), std::string("svc$")}) {
        SCOPED_TRACE(name);
        pam_host& host = start("login", name);
        std::string said = host.open_session();
        EXPECT_FALSE(contains(said, "user name refused")) << said;
        EXPECT_EQ(lines_of(read_file(records_dir + "/" + name)).size(), 1u);
    }
}

TEST_F(login, record_directory_not_roots_own_is_never_used)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    struct planted {
        const char* name;
        void (*plant)();
    };
    const planted cases[] = {
        {"link to a victim directory", [] { ASSERT_EQ(symlink("/home/victim", records_dir.c_str()), 0); }},
        {"regular file", [] { write_file(records_dir, "", 0600); }},
        {"group and others may enter", [] { ASSERT_EQ(mkdir(records_dir.c_str(), 0755), 0); }},
        {"owned by another user",
         [] {
             ASSERT_EQ(mkdir(records_dir.c_str(), 0700), 0);
             ASSERT_EQ(chown(records_dir.c_str(), 65534, 65534), 0);
         }},
        {"in a directory anyone may write", [] { ASSERT_EQ(chmod("/run", 01777), 0); }},
    };
    for (const planted& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        pam_host& host = start("login", "nobody");
        std::string said = host.open_session();
        EXPECT_TRUE(succeeded(said)) << said;
        EXPECT_TRUE(contains(said, "info: tarvik: /run/tarvik is not a directory of root's with mode 0700")) << said;
        EXPECT_EQ(mounts_on(home + "/m"), 0);
        EXPECT_EQ(access("/home/victim/nobody", F_OK), -1);
        ASSERT_EQ(chmod("/run", 0755), 0);
        remove_tree(records_dir);
    }
}

TEST_F(login, host_that_reaps_every_child_never_sees_ours)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    // The module alone: other modules of Debian's stacks start children
    // of their own (pam_motd does).
    write_service("reaper", {permit_line, module_line});
    host_options reaper;
    reaper.flags = {"--reap-children", "--thread"};
    pam_host& host = start("reaper", "nobody", reaper);
    std::string said = host.open_session();
    EXPECT_TRUE(succeeded(said)) << said;
    EXPECT_EQ(mounts_on(home + "/m"), 1) << said;
    said = host.close_session();
    EXPECT_TRUE(succeeded(said)) << said;
    EXPECT_EQ(mounts_on(home + "/m"), 0) << said;
    EXPECT_EQ(host.ask("reaped", "reaped"), "reaped 0 SIGCHLD 0\n");
}

TEST_F(login, a_hung_helper_holds_the_login_only_for_the_bounded_wait)
{
    make_dir(home + "/slow");
    write_crd("//srv/slow slow\n");
    // su's way: every signal blocked, SIGINT ignored; neither reaches root,
    // nor the OOM killer's preference that the user set before su.
    host_options su;
    su.flags = {"--block-signals"};
    su.first_for_the_oom_killer = true;
    pam_host& host = start("sshd", "nobody", su);
    std::string said = host.open_session();
    EXPECT_TRUE(succeeded(said)) << said;
    EXPECT_TRUE(contains(said, "info: tarvik: mounting for nobody still runs after 2 s")) << said;
    EXPECT_EQ(mounts_on(home + "/slow"), 0) << "the login waited for the helper";
    // The work goes on alone: tarvik, holding the lock, as root in full and
    // with none of the host's blocked or ignored signals.
    std::string pid_text = read_file("/home/.tarvik-test/slow.pid");
    ASSERT_FALSE(pid_text.empty());
    pid_t tarvik = std::stoi(status_field(std::stoi(pid_text), "PPid"));
    unsigned long long blocked = std::stoull(status_field(tarvik, "SigBlk"), nullptr, 16);
    unsigned long long ignored = std::stoull(status_field(tarvik, "SigIgn"), nullptr, 16);
    auto bit = [](int sig) { return 1ULL << (sig - 1); };
    EXPECT_EQ(blocked & (bit(SIGTERM) | bit(SIGUSR1) | bit(SIGCHLD)), 0u) << std::hex << blocked;
    EXPECT_EQ(ignored & bit(SIGINT), 0u) << std::hex << ignored;
    EXPECT_EQ(status_field(tarvik, "Uid"), "0\t0\t0\t0");
    EXPECT_EQ(read_file("/proc/" + std::to_string(tarvik) + "/oom_score_adj"), "0\n");
    EXPECT_EQ(status_field(tarvik, "Groups").find_first_of("0123456789"), std::string::npos)
        << status_field(tarvik, "Groups");
    EXPECT_TRUE(eventually([&] { return mounts_on(home + "/slow") == 1; })) << "the helper never finished";
    ASSERT_EQ(unlink("/home/.tarvik-test/slow.pid"), 0);
    said = host.close_session();
    EXPECT_EQ(mounts_on(home + "/slow"), 0) << said;
}

// The root of the cgroup v2 hierarchy, or "".
std::string cgroup2_root()
{
    for (const char* path : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
        struct statfs fs;
        if (statfs(path, &fs) == 0 && fs.f_type == CGROUP2_SUPER_MAGIC)
            return path;
    }
    return "";
}

// A user who lowered their descriptor and process limits before su: the
// module needs a few descriptors and two processes of the host's, the
// session program and its helpers are root's and start from root's limits.
TEST_F(login, a_users_few_descriptors_and_processes_still_mount_and_unmount)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    host_options su;
    su.as_su = true;
    su.flags = {"--few-limits"};
    pam_host& host = start("login", "nobody", su);
    const std::string limits = read_file("/proc/" + std::to_string(host.pid) + "/limits");
    ASSERT_TRUE(contains(limits, "Max processes             1 ")) << limits;
    ASSERT_TRUE(contains(limits, "Max open files            24 ")) << limits;
    std::string said = host.open_session();
    EXPECT_TRUE(succeeded(said)) << said;
    EXPECT_EQ(mounts_on(home + "/m"), 1) << said;
    said = host.close_session();
    EXPECT_EQ(mounts_on(home + "/m"), 0) << said;
    host.quit();
}

// A long-lived host that serves one login after another: each pam_end
// unloads the module, each pam_start loads it again. What the module's own
// copy of the C++ runtime allocates when loaded (the exception pool, 71
// KiB) must not be lost at each unload, nor anything else per login.
TEST_F(login, a_host_that_loads_the_module_for_each_login_keeps_its_memory)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    pam_host& host = start("sshd", "nobody");
    auto one_login = [&] {
        std::string said = host.open_session();
        said += host.close_session();
        EXPECT_TRUE(succeeded(said)) << said;
        EXPECT_EQ(host.ask("restart", "restart "), "restart 0\n");
    };
    auto heap = [&] {
        const std::string answer = host.ask("heap", "heap ");
        return answer.size() > 5 ? std::stoull(answer.substr(5)) : 0ULL;
    };
    one_login();
    const unsigned long long before = heap();
    ASSERT_GT(before, 0U);
    constexpr int logins = 20;
    for (int i = 0; i < logins; ++i)
        one_login();
    const unsigned long long after = heap();
    EXPECT_LT(after, before + 256 * 1024) << logins << " logins took " << (after - before) / 1024 << " KiB";
    host.quit();
}

// Started into the root cgroup where the kernel has clone3; where it has
// not (or a filter refuses it), the session program moves there itself
// before it takes any lock.
TEST_F(login, root_work_leaves_the_cgroup_a_user_may_freeze)
{
    const std::string root = cgroup2_root();
    if (root.empty())
        GTEST_SKIP() << "no cgroup v2 hierarchy on this machine";
    make_dir(home + "/slow");
    write_crd("//srv/slow slow\n");
    for (bool without_clone3 : {false, true}) {
        SCOPED_TRACE(without_clone3 ? "without clone3" : "with clone3");
        // As systemd delegates a subtree to a user's manager: su from a
        // terminal there runs PAM in a cgroup the user may freeze or kill.
        const std::string mine = root + "/tarvik-test-" + std::to_string(getpid());
        ASSERT_EQ(mkdir(mine.c_str(), 0755), 0) << std::strerror(errno);
        for (const char* file : {"", "/cgroup.procs", "/cgroup.freeze", "/cgroup.kill"})
            ASSERT_EQ(chown((mine + file).c_str(), nobody.uid, nobody.gid), 0) << file;
        host_options su;
        su.as_su = true;
        su.cgroup = mine;
        su.without_clone3 = without_clone3;
        pam_host& host = start("login", "nobody", su);
        std::string said = host.open_session();
        EXPECT_TRUE(contains(said, "still runs after 2 s")) << said;
        pid_t session = std::stoi(status_field(std::stoi(read_file("/home/.tarvik-test/slow.pid")), "PPid"));
        EXPECT_FALSE(contains(read_file("/proc/" + std::to_string(session) + "/cgroup"), "tarvik-test-"))
            << read_file("/proc/" + std::to_string(session) + "/cgroup");
        // The user freezes their cgroup: root's work goes on all the same.
        write_file(mine + "/cgroup.freeze", "1\n", 0644);
        EXPECT_TRUE(eventually([&] { return mounts_on(home + "/slow") == 1; })) << "root's work was frozen";
        write_file(mine + "/cgroup.freeze", "0\n", 0644);
        ASSERT_EQ(unlink("/home/.tarvik-test/slow.pid"), 0);
        said = host.close_session();
        EXPECT_EQ(mounts_on(home + "/slow"), 0) << said;
        host.quit();
        EXPECT_TRUE(eventually([&] { return rmdir(mine.c_str()) == 0; })) << std::strerror(errno);
    }
}

TEST_F(login, pam_auth_update_orders_the_module_after_home_and_systemd_and_upgrades_cleanly)
{
    // Another system below a root of its own, with mkhomedir enabled too.
    ASSERT_EQ(umount2("/var/cache/debconf", MNT_DETACH), 0);
    std::erase(mounted_outside_home, "/var/cache/debconf");
    remove_tree(pam_root);
    remove_tree("/home/.debconf");
    ASSERT_NO_FATAL_FAILURE(make_pam_root({"unix", "systemd", "mkhomedir"}));
    const std::string common_session = pam_root + "/etc/pam.d/common-session";
    const std::string noninteractive = pam_root + "/etc/pam.d/common-session-noninteractive";
    EXPECT_FALSE(contains(read_file(common_session), "pam_tarvik")) << "the profile is not off by default";

    // An administrator who had enabled the old pam_exec hook upgrades.
    const std::string old_profile = "Name: old hook\nDefault: no\nPriority: 0\nSession-Type: Additional\nSession:\n"
                                    "\toptional\tpam_exec.so seteuid stdout /usr/share/tarvik/pam-session\n";
    write_file(pam_root + "/usr/share/pam-configs/tarvik", old_profile, 0644);
    run_result r = pam_auth_update({"--enable", "tarvik", "mkhomedir"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(contains(read_file(common_session), "pam_exec.so"));
    write_file(pam_root + "/usr/share/pam-configs/tarvik", read_file(LOGIN_PROFILE), 0644);
    r = pam_auth_update({"--package"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // A new user's first login has a home, and a session, to mount in.
    strings order;
    for (const std::string& line : lines_of(read_file(common_session))) {
        for (const char* module : {"pam_mkhomedir.so", "pam_systemd.so", "pam_tarvik", "pam_exec.so"})
            if (contains(line, module))
                order.push_back(module);
    }
    ASSERT_EQ(order.size(), 3u) << read_file(common_session);
    EXPECT_EQ(order.back(), "pam_tarvik") << read_file(common_session);
    EXPECT_TRUE(contains(read_file(common_session), "session\toptional\t" LOGIN_MODULE)) << read_file(common_session);
    EXPECT_FALSE(contains(read_file(noninteractive), "pam_tarvik")) << read_file(noninteractive);

    r = pam_auth_update({"--disable", "tarvik"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(contains(read_file(common_session), "pam_tarvik"));
    EXPECT_TRUE(contains(read_file(common_session), "pam_mkhomedir.so"));
}

// The module's arguments: debug adds its own lines at LOG_DEBUG; an unknown
// one is logged, as Linux-PAM's modules log theirs, once for the handle
// however often its line runs, and changes nothing else.
TEST_F(login, the_module_takes_debug_and_logs_an_unknown_argument_once)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    const int socket = private_dev_log();
    ASSERT_GE(socket, 0);
    log_reader reader(socket);
    struct arguments {
        const char* service;
        const char* text;
    };
    const arguments cases[] = {{"plain", ""}, {"debug", " debug"}, {"unknown", " bogus=1 bogus=1"}};
    for (const arguments& c : cases) {
        SCOPED_TRACE(c.service);
        write_service(c.service, {permit_line, module_line + c.text});
        pam_host& host = start(c.service, "nobody");
        std::string said = host.open_session();
        EXPECT_TRUE(succeeded(said)) << said;
        EXPECT_EQ(mounts_on(home + "/m"), 1) << said;
        said = host.close_session();
        EXPECT_TRUE(succeeded(said)) << said;
        EXPECT_EQ(mounts_on(home + "/m"), 0) << said;
        host.quit();
    }
    const strings logged = reader.stop();
    // The module's lines of each service, and those at authpriv.debug.
    auto lines_of_service = [&](const std::string& service, bool debug_only) {
        strings found;
        for (const std::string& line : logged)
            if (contains(line, "(" + service + ":session): ") && (!debug_only || line.rfind("<87>", 0) == 0))
                found.push_back(line.substr(line.find("(" + service + ":session): ")));
        return found;
    };
    EXPECT_EQ(lines_of_service("plain", false), strings{});
    const strings debug = lines_of_service("debug", true);
    ASSERT_EQ(debug.size(), 2u) << testing::PrintToString(logged);
    EXPECT_TRUE(contains(debug[0], " open for nobody: ended after ")) << debug[0];
    EXPECT_TRUE(contains(debug[1], " close for nobody: ended after ")) << debug[1];
    EXPECT_EQ(lines_of_service("unknown", false), strings{"(unknown:session): unknown option: bogus=1"});
}

} // namespace

// A domain login leaves its ticket cache in the PAM environment (sssd,
// pam_krb5, sshd's GSSAPI delegation): the share of a ticket entry is
// mounted with it, without any password, and the logout unmounts it,
// though the file has no line for the user. A cache that is not the
// user's own never reaches the helper.
TEST_F(login, a_ticket_share_mounts_with_the_logins_cache_and_no_password)
{
    make_dir(home + "/k");
    const std::string cache = "/home/.tarvik-test/krb5cc_" + std::to_string(nobody.uid) + "_Zx81aQ";
    write_file(cache, "ticket", 0600);
    ASSERT_EQ(chown(cache.c_str(), nobody.uid, nobody.gid), 0);
    write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/k k -o sec=krb5\n");
    const std::string seen = "/home/.tarvik-test/krb5ccname";
    for (const std::string& variable : {"FILE:" + cache, std::string("FILE:/home/.tarvik-test/../.crd")}) {
        SCOPED_TRACE(variable);
        unlink(seen.c_str());
        pam_host& host = start("sshd", "nobody");
        EXPECT_EQ(host.ask("putenv KRB5CCNAME=" + variable, "putenv "), "putenv 0\n");
        std::string said = host.open_session();
        EXPECT_TRUE(succeeded(said)) << said;
        EXPECT_EQ(mounts_on(home + "/k"), 1) << said;
        EXPECT_EQ(read_file(seen), variable.find("..") == std::string::npos ? variable + "\n" : "");
        EXPECT_EQ(access("/home/.tarvik-test/passwd", F_OK), -1);
        EXPECT_EQ(access("/home/.tarvik-test/passwd_fd_text", F_OK), -1);
        said = host.close_session();
        EXPECT_TRUE(succeeded(said)) << said;
        EXPECT_EQ(mounts_on(home + "/k"), 0) << "the logout left the ticket share mounted";
    }
}

// The user fills the PAM environment (~/.pam_environment): a ticket cache
// named through a FUSE mount of theirs whose server never answers must not
// hold the root session program, with the user's records lock, in a plain
// stat of the mount's root. The login mounts its share, without the cache,
// and the logout unmounts it, each well within the login's bound.
TEST_F(login, a_ticket_cache_on_a_users_hung_file_system_holds_no_login)
{
    SKIP_WITHOUT_FUSE();
    make_dir(home + "/k");
    make_dir(home + "/f");
    write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/k k -o sec=krb5\n");
    fuse_server fuse;
    fuse.says = fuse_server::attributes::none;
    ASSERT_TRUE(fuse.start(home + "/f", "fuse.sshfs", nobody.uid, nobody.gid, 10)) << std::strerror(errno);
    const std::string seen = "/home/.tarvik-test/krb5ccname";
    unlink(seen.c_str());
    timespec began, ended;
    clock_gettime(CLOCK_MONOTONIC, &began);
    pam_host& host = start("sshd", "nobody");
    EXPECT_EQ(host.ask("putenv KRB5CCNAME=FILE:" + home + "/f/krb5cc", "putenv "), "putenv 0\n");
    std::string said = host.open_session();
    EXPECT_TRUE(succeeded(said)) << said;
    EXPECT_EQ(mounts_on(home + "/k"), 1) << "the login did not mount its share: " << said;
    EXPECT_EQ(read_file(seen), "") << "the cache was handed on";
    said = host.close_session();
    clock_gettime(CLOCK_MONOTONIC, &ended);
    EXPECT_TRUE(succeeded(said)) << said;
    EXPECT_EQ(mounts_on(home + "/k"), 0) << "the logout left the share mounted";
    EXPECT_LT(ended.tv_sec - began.tv_sec, 4) << "the login waited for the user's file system";
    fuse.end();
}
