// SPDX-License-Identifier: MIT
// Logins with the login password, through real libpam: Debian's sshd
// service file and the common stacks that the real pam-auth-update writes
// with Debian's unix profile and both of tarvik's enabled, pam_unix checking
// the typed password against a shadow file of the test's own. The whole of
// /etc is an overlay private to the test's mount namespace: what pam_unix
// writes there (a changed password) lands in the private /home. The helper
// (tests/programs/tmpfs_helper.cpp) records what it was given as a password.
#include <gtest/gtest.h>

#include <ftw.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures/fuse_server.hpp"
#include "fixtures/hex.hpp"
#include "fixtures/login_fixture.hpp"

namespace {

// Commas and blanks: a pipe carries them as they are.
const std::string typed = "Tr0ub, ador 4";
const std::string typed_hash = "$6$tarviktest$rTARG7AGgedjO8w4xN4146LdEbJoheskgcPlMxrCeD..tefl2aJhNgpdO2KxzeYlpzRfxGpZznqpSZ99O1oQd.";
const std::string daemon_typed = "daemon pw";
const std::string daemon_hash = "$6$tarviktest$ufHC/aK5YdbeNFVbKv6cVy64mTR/TeQUsnyJxo2Jvd/J3WZeTip8JiOZiC3WszDzMSSBUewA/EPJeYYCRUVYM0";
const std::string helper_record = "/home/.tarvik-test/helper-secrets";
const std::string told_no_password =
    "info: tarvik: the shares that need a password are mounted only at a login with a password\n";

// A crd-file with mount lines and no [USERS] line at all, or the one given.
void write_crd_without_password(const std::string& mount_lines, const std::string& users = "")
{
    write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n" + mount_lines + (users.empty() ? "" : "[USERS]\n" + users));
}

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The regular files below a directory that hold needle.
strings files_holding(const char* dir, const std::string& needle)
{
    static strings found;
    static std::string wanted;
    found.clear();
    wanted = needle;
    nftw(
        dir,
        [](const char* path, const struct stat* st, int kind, FTW*) {
            if (kind == FTW_F && S_ISREG(st->st_mode) && contains(read_file(path), wanted))
                found.push_back(path);
            return 0;
        },
        16, FTW_PHYS);
    return found;
}

class login_password : public login {
protected:
    void SetUp() override
    {
        login::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        log_socket = private_dev_log();
        ASSERT_GE(log_socket, 0);
        // The machine's /etc below, the test's writes above; the test's own
        // user database and PAM configuration on top of that again.
        for (const char* dir : {"/home/.etc-upper", "/home/.etc-work"})
            ASSERT_EQ(mkdir(dir, 0755), 0);
        ASSERT_EQ(mount("tarvik-test-etc", "/etc", "overlay", 0,
                        "lowerdir=/etc,upperdir=/home/.etc-upper,workdir=/home/.etc-work"),
                  0)
            << std::strerror(errno);
        mounted_outside_home.push_back("/etc");
        ASSERT_EQ(mount("/home/.passwd", "/etc/passwd", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        mounted_outside_home.push_back("/etc/passwd");
        ASSERT_EQ(mount(pam_dir.c_str(), "/etc/pam.d", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        mounted_outside_home.push_back("/etc/pam.d");
        write_shadow(typed_hash, "20000");

        run_result r = pam_auth_update({"--enable", "tarvik-login-password"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        copy_common_stacks();
        // Debian's sshd file as it is: its auth, account and password
        // stacks are the common ones.
        write_file(pam_dir + "/sshd", read_file(std::string(PAM_STACKS) + "/sshd"), 0644);
        make_dir(home + "/m");
        make_dir(home + "/n");
    }

    // nobody's password hash and the day of its last change (0: it must be
    // changed at the next login); daemon's is daemon_typed.
    static void write_shadow(const std::string& hash, const std::string& changed)
    {
        std::string text;
        for (const std::string& line : lines_of(read_file("/etc/shadow"))) {
            if (line.rfind("nobody:", 0) == 0)
                text += "nobody:" + hash + ":" + changed + ":0:99999:7:::\n";
            else if (line.rfind("daemon:", 0) == 0)
                text += "daemon:" + daemon_hash + ":20000:0:99999:7:::\n";
            else
                text += line + "\n";
        }
        write_file("/etc/shadow", text, 0640);
    }

    // sshd's password authentication, then its session: the typed password
    // answers pam_unix's prompt.
    static std::string password_login(pam_host& host, const std::string& password)
    {
        std::string said = host.ask("answer " + password, "queued");
        said += host.ask("auth", "auth ");
        said += host.ask("acct", "acct ");
        said += host.ask("setcred", "setcred ");
        return said + host.open_session();
    }

    // A key login: sshd neither authenticates through PAM nor prompts, but
    // checks the account and establishes credentials before the session.
    static std::string key_login(pam_host& host)
    {
        std::string said = host.ask("acct", "acct ");
        said += host.ask("setcred", "setcred ");
        return said + host.open_session();
    }

    // What every login must hold to: the password is in no record, no file
    // below /run, no log line and nothing said to the user.
    void expect_nowhere(const std::string& password, const std::string& said)
    {
        EXPECT_FALSE(contains(said, password)) << said;
        EXPECT_EQ(files_holding("/run", password), strings{});
        for (const std::string& line : logged)
            EXPECT_FALSE(contains(line, password)) << line;
    }

    std::string log_text()
    {
        for (const std::string& line : read_datagrams(log_socket))
            logged.push_back(line);
        std::string all;
        for (const std::string& line : logged)
            all += line + "\n";
        return all;
    }

    int log_socket = -1;
    strings logged;
};

TEST_F(login_password, the_typed_password_reaches_the_helper_on_a_pipe_only)
{
    write_crd_without_password("//srv/a m\n//srv/b n\n");
    pam_host& host = start("sshd", "nobody");
    std::string said = password_login(host, typed);
    EXPECT_TRUE(contains(said, "prompt: Password: \n")) << said;
    EXPECT_TRUE(contains(said, "auth 0\n")) << said;
    EXPECT_TRUE(succeeded(said)) << said;
    EXPECT_EQ(mounts_on(home + "/m"), 1) << said;
    EXPECT_EQ(mounts_on(home + "/n"), 1) << said;
    // The same bytes, on a pipe, for each share; never as PASSWD or in an
    // argument.
    strings runs = lines_of(read_file(helper_record));
    ASSERT_EQ(runs.size(), 2u) << read_file(helper_record);
    for (const std::string& run : runs) {
        EXPECT_TRUE(contains(run, " PASSWD=- PASSWD_FD=" + hex(typed) + " ")) << run;
        EXPECT_FALSE(contains(run.substr(run.find(" ARGS=")), hex(typed))) << run;
    }
    log_text();
    expect_nowhere(typed, said);
    // The logout unmounts what the login mounted, with no password.
    said = host.close_session();
    EXPECT_TRUE(succeeded(said)) << said;
    EXPECT_EQ(mounts_on(home + "/m"), 0) << said << log_text();
    EXPECT_EQ(mounts_on(home + "/n"), 0);
    EXPECT_EQ(read_file(records_dir + "/nobody"), "");
    EXPECT_EQ(lines_of(read_file(helper_record)).size(), 2u) << "the logout ran a helper";
}

// The password's pipe reaches the session program at its own number: put
// at 3, it would first close the host's 3, here a file of a FUSE server
// that never answers a close, while the login waits for the children that
// share its memory with no bound.
TEST_F(login_password, the_password_pipe_closes_nothing_of_the_hosts_on_its_way)
{
    SKIP_WITHOUT_FUSE();
    fuse_server server;
    const int fd = open_hung_file(server, nobody.uid, nobody.gid);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    write_crd_without_password("//srv/a m\n");
    // sshd's authentication, and a session of the module alone: another
    // module's child (pam_motd's shell) would close the host's 3 too.
    write_file(pam_dir + "/sshd-module",
               "@include common-auth\n@include common-account\n@include common-password\n" + module_line + "\n", 0644);
    host_options sshd;
    sshd.descriptor_at_3 = fd;
    pam_host& host = start("sshd-module", "nobody", sshd);
    std::string said = password_login(host, typed);
    // The program's own exec closed it, and mounted with the typed password.
    expect_login_bounded_by_hung_file(server, fd, said);
    EXPECT_TRUE(contains(read_file(helper_record), " PASSWD_FD=" + hex(typed) + " ")) << read_file(helper_record);
    said = host.close_session();
    EXPECT_EQ(mounts_on(home + "/m"), 0) << said;
}

// Where close_range cannot mark (before 5.11), the start closes the host's
// descriptors itself, around the two pipes it hands on: the program still
// gets the password (its output: login_standard_descriptors_test.cpp).
TEST_F(login_password, a_kernel_that_cannot_mark_a_range_still_hands_on_the_password)
{
    write_crd_without_password("//srv/a m\n");
    host_options old_kernel;
    old_kernel.without_close_range_marks = true;
    pam_host& host = start("sshd", "nobody", old_kernel);
    std::string said = password_login(host, typed);
    EXPECT_TRUE(succeeded(said)) << said;
    EXPECT_EQ(mounts_on(home + "/m"), 1) << said;
    EXPECT_TRUE(contains(read_file(helper_record), " PASSWD_FD=" + hex(typed) + " ")) << read_file(helper_record);
    said = host.close_session();
    EXPECT_EQ(mounts_on(home + "/m"), 0) << said;
}

TEST_F(login_password, a_password_in_the_crd_file_wins)
{
    // It may be a service account's: the login's is not what this share takes.
    write_crd_without_password("//srv/a m\n", "nobody Service-pw\n");
    pam_host& host = start("sshd", "nobody");
    std::string said = password_login(host, typed);
    EXPECT_EQ(mounts_on(home + "/m"), 1) << said;
    strings runs = lines_of(read_file(helper_record));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].substr(0, runs[0].find(" ARGS=")), "//srv/a PASSWD=" + hex("Service-pw") + " PASSWD_FD=-");
    log_text();
    expect_nowhere(typed, said);
}

TEST_F(login_password, a_login_without_a_password_mounts_nothing_prompts_nothing_and_says_why_once)
{
    write_crd_without_password("//srv/a m\n//srv/b n\n");
    struct attempt {
        const char* name;
        const char* password;  // nullptr: a key login, no authentication at all
    };
    // A wrong password first (sshd then lets the user try a key on the same
    // connection): pam_unix's requisite line stops the stack before ours,
    // so nothing of it is kept.
    const attempt cases[] = {{"a key login", nullptr}, {"a key after a wrong password", "Wr0ng, guess"}};
    for (const attempt& c : cases) {
        SCOPED_TRACE(c.name);
        pam_host& host = start("sshd", "nobody");
        std::string said;
        if (c.password != nullptr) {
            said = host.ask(std::string("answer ") + c.password, "queued");
            said += host.ask("auth", "auth ");
            EXPECT_TRUE(contains(said, "auth 7\n")) << said;  // PAM_AUTH_ERR
        }
        std::string opened = key_login(host);
        EXPECT_TRUE(succeeded(opened)) << opened;
        EXPECT_FALSE(contains(opened, "prompt:")) << opened;
        EXPECT_EQ(count_of(opened, told_no_password), 1u) << opened;
        EXPECT_EQ(mounts_on(home + "/m"), 0);
        EXPECT_EQ(mounts_on(home + "/n"), 0);
        EXPECT_EQ(read_file(helper_record), "") << "a helper ran without a password";
        log_text();
        if (c.password != nullptr)
            expect_nowhere(c.password, said + opened);
        EXPECT_TRUE(succeeded(host.close_session()));
    }
}

// A stack where another module may accept the login after pam_unix
// rejected the password, as a one-time code or a fingerprint does (here
// pam_permit stands for it): the rejected text is still PAM_AUTHTOK when
// the module's line runs, and must never reach a file server. An account
// whose password pam_unix does not hold (a directory's, as sssd's: "*" in
// the shadow file) is accepted by the later module with the same text.
TEST_F(login_password, a_password_that_pam_unix_rejected_is_not_kept)
{
    write_file(pam_dir + "/alternative",
               "auth [success=2 default=ignore] pam_unix.so nullok\n"
               "auth [success=1 default=ignore] pam_permit.so\n"
               "auth requisite pam_deny.so\n"
               "auth required pam_permit.so\n"
               "auth optional " LOGIN_MODULE "\n"
               "account required pam_permit.so\n"
               "account optional " LOGIN_MODULE "\n" +
                   module_line + "\n",
               0644);
    write_crd_without_password("//srv/a m\n");
    struct attempt {
        const char* name;
        std::string hash;
        std::string password;
        bool kept;
    };
    const attempt cases[] = {
        {"a wrong password, the login accepted by the other module", typed_hash, "Wr0ng, guess", false},
        {"the right password", typed_hash, typed, true},
        {"an account whose password pam_unix does not hold", "*", typed, true},
    };
    for (const attempt& c : cases) {
        SCOPED_TRACE(c.name);
        write_shadow(c.hash, "20000");
        unlink(helper_record.c_str());
        pam_host& host = start("alternative", "nobody");
        std::string said = password_login(host, c.password);
        EXPECT_TRUE(contains(said, "auth 0\n")) << said;
        EXPECT_TRUE(succeeded(said)) << said;
        const std::string helpers = read_file(helper_record);
        if (c.kept) {
            EXPECT_EQ(mounts_on(home + "/m"), 1) << said;
            EXPECT_TRUE(contains(helpers, " PASSWD_FD=" + hex(c.password) + " ")) << helpers;
        } else {
            EXPECT_EQ(helpers, "") << "a helper ran with the rejected password";
            EXPECT_EQ(count_of(said, told_no_password), 1u) << said;
            EXPECT_TRUE(contains(log_text(), "the login password failed pam_unix's check, and another module "
                                             "accepted the login: not kept"))
                << log_text();
        }
        log_text();
        expect_nowhere(c.password, said);
        EXPECT_TRUE(succeeded(host.close_session()));
        EXPECT_EQ(mounts_on(home + "/m"), 0);
    }
}

// A key login without a ticket: one ticket share's helper finds no key, the
// others are skipped with one line, and the five lines a login shows still
// say that the password shares need a password login.
TEST_F(login_password, a_login_without_a_password_or_ticket_says_so_within_its_lines)
{
    std::string mounts;
    for (const char* name : {"k1", "k2", "k3", "k4", "k5"}) {
        make_dir(home + "/" + name);
        mounts += "//srv/" + std::string(name) + "/nokey " + name + " -o sec=krb5\n";
    }
    write_crd_without_password(mounts + "//srv/a m\n");
    // A line for each entry: more than the socket holds unread.
    log_reader reader{log_socket};
    pam_host& host = start("sshd", "nobody");
    std::string opened = key_login(host);
    EXPECT_TRUE(succeeded(opened)) << opened;
    EXPECT_EQ(count_of(opened, told_no_password), 1u) << opened;
    EXPECT_EQ(count_of(opened, "info: tarvik: the other shares that need a Kerberos ticket are skipped\n"), 1u)
        << opened;
    EXPECT_FALSE(contains(opened, "more lines in the system log")) << opened;
    EXPECT_EQ(lines_of(read_file(helper_record)).size(), 1u) << read_file(helper_record);
    EXPECT_TRUE(succeeded(host.close_session()));
    EXPECT_EQ(count_containing(reader.stop(), "skipped: no Kerberos ticket of the user's was found for an earlier share"),
              4u);
}

// sudo authenticates the invoking user, then opens the session of the
// target: the invoker's password must never be tried for the target's
// shares, where it could lock an account out.
TEST_F(login_password, a_user_changed_after_the_authentication_gets_no_password)
{
    ASSERT_EQ(mkdir("/home/daemon", 0755), 0);
    ASSERT_EQ(chown("/home/daemon", daemon_uid, daemon_gid), 0);
    ASSERT_EQ(mkdir("/home/daemon/m", 0755), 0);
    ASSERT_EQ(chown("/home/daemon/m", daemon_uid, daemon_gid), 0);
    write_crd_without_password("//srv/a m\n");
    pam_host& host = start("sshd", "nobody");
    std::string said = host.ask("answer " + typed, "queued");
    said += host.ask("auth", "auth ");
    EXPECT_TRUE(contains(said, "auth 0\n")) << said;
    said += host.ask("user daemon", "user ");
    said += host.ask("setcred", "setcred ");
    said += host.open_session();
    EXPECT_TRUE(succeeded(said)) << said;
    EXPECT_EQ(mounts_on("/home/daemon/m"), 0) << said;
    EXPECT_EQ(count_of(said, told_no_password), 1u) << said;
    EXPECT_EQ(read_file(helper_record), "") << "a helper ran with another user's password";
    EXPECT_TRUE(contains(log_text(), "the login password is nobody's, the session daemon's: not used")) << log_text();
    expect_nowhere(typed, said);
}

TEST_F(login_password, without_the_second_profile_a_password_login_reads_as_before)
{
    run_result r = pam_auth_update({"--disable", "tarvik-login-password"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    copy_common_stacks();
    ASSERT_FALSE(contains(read_file("/etc/pam.d/common-auth"), "pam_tarvik"));
    write_crd_without_password("//srv/a m\n");
    pam_host& host = start("sshd", "nobody");
    std::string said = password_login(host, typed);
    EXPECT_TRUE(contains(said, "auth 0\n")) << said;
    EXPECT_TRUE(succeeded(said)) << said;
    EXPECT_EQ(mounts_on(home + "/m"), 0) << said;
    EXPECT_EQ(read_file(helper_record), "");
    EXPECT_FALSE(contains(said, told_no_password)) << said;
    EXPECT_TRUE(contains(log_text(), "nothing to do")) << log_text();
    expect_nowhere(typed, said);
}

// An expired password changed at login (pam_unix on the password stack,
// then ours): the session mounts with the new one.
TEST_F(login_password, a_password_changed_at_login_is_the_one_mounted_with)
{
    write_shadow(typed_hash, "0");
    write_crd_without_password("//srv/a m\n");
    const std::string changed = "N3w, and better 9";
    pam_host& host = start("sshd", "nobody");
    std::string said = host.ask("answer " + typed, "queued");
    said += host.ask("auth", "auth ");
    said += host.ask("acct", "acct ");
    EXPECT_TRUE(contains(said, "acct 12\n")) << said;  // PAM_NEW_AUTHTOK_REQD
    for (const std::string& answer : {typed, changed, changed})
        host.ask("answer " + answer, "queued");
    said += host.ask("chauthtok", "chauthtok ");
    EXPECT_TRUE(contains(said, "chauthtok 0\n")) << said;
    said += host.ask("setcred", "setcred ");
    said += host.open_session();
    EXPECT_EQ(mounts_on(home + "/m"), 1) << said;
    EXPECT_TRUE(contains(read_file(helper_record), " PASSWD_FD=" + hex(changed) + " ")) << read_file(helper_record);
    log_text();
    expect_nowhere(typed, said);
    expect_nowhere(changed, said);
}

// On an auth, account or password line, by hand, the module decides
// nothing: it fails no login there.
TEST_F(login_password, the_module_on_auth_account_and_password_lines_fails_no_login)
{
    const std::string module = LOGIN_MODULE;
    write_file(pam_dir + "/by-hand",
               "auth required pam_unix.so\nauth required " + module + "\naccount required " + module +
                   "\naccount required pam_permit.so\npassword required pam_permit.so\npassword required " + module +
                   "\nsession required pam_permit.so\n",
               0644);
    pam_host& host = start("by-hand", "nobody");
    std::string said = host.ask("answer " + typed, "queued");
    EXPECT_EQ(host.ask("auth", "auth "), "prompt: Password: \nauth 0\n");
    EXPECT_EQ(host.ask("acct", "acct "), "acct 0\n");
    EXPECT_EQ(host.ask("setcred", "setcred "), "setcred 0\n");
    EXPECT_EQ(host.ask("chauthtok", "chauthtok "), "chauthtok 0\n");
}

// The module twice in one session stack: one record, and the close unmounts.
TEST_F(login, the_module_twice_in_a_session_stack_keeps_one_record)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    write_service("twice", {permit_line, module_line, module_line});
    pam_host& host = start("twice", "nobody");
    std::string said = host.open_session();
    EXPECT_TRUE(succeeded(said)) << said;
    EXPECT_EQ(mounts_on(home + "/m"), 1) << said;
    EXPECT_EQ(lines_of(read_file(records_dir + "/nobody")).size(), 1u) << read_file(records_dir + "/nobody");
    said = host.close_session();
    EXPECT_TRUE(succeeded(said)) << said;
    EXPECT_EQ(mounts_on(home + "/m"), 0) << "the logout left the shares mounted";
    EXPECT_EQ(read_file(records_dir + "/nobody"), "");
    // The same handle opened again after its close is a session again.
    said = host.open_session();
    EXPECT_EQ(mounts_on(home + "/m"), 1) << said;
    host.close_session();
    EXPECT_EQ(mounts_on(home + "/m"), 0);
}

// A host that calls PAM from a second thread, which a later module
// (pam_namespace) moves into a new mount namespace between open and close:
// the close unmounts where the open mounted, not in the main thread's view.
TEST_F(login, a_thread_that_changed_namespace_closes_where_it_opened)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    write_service("threaded", {permit_line, module_line});
    host_options threaded;
    threaded.flags = {"--pam-thread"};
    pam_host& host = start("threaded", "nobody", threaded);
    std::string said = host.open_session();
    EXPECT_TRUE(succeeded(said)) << said;
    ASSERT_EQ(mounts_on(home + "/m"), 1) << said;
    // The main thread is in the namespace it opened in, the PAM thread not.
    ASSERT_EQ(host.ask("unshare", "unshare"), "unshared\n");
    said = host.close_session();
    EXPECT_TRUE(succeeded(said)) << said;
    EXPECT_EQ(mounts_on(home + "/m"), 0) << "the logout left the share mounted where the login mounted it";
    EXPECT_EQ(read_file(records_dir + "/nobody"), "");
}

} // namespace
