// SPDX-License-Identifier: MIT
// The ticket caches that a real MIT KDC's kinit fills, named as the user's
// login would name them and as klist reports them, are the forms tarvik
// hands the helper of a ticket entry; a real cache of root's is not. The
// KDC listens on 127.0.0.1 only, with its profile and database in the
// private /home, its caches there too: run as root in the private mount
// namespace (see private_home.hpp). The machine's krb5.conf is never read.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/keyctl.h>
#include <netinet/in.h>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fixtures/private_home.hpp"

namespace {

const std::string realm = "TARVIK.TEST";
const std::string kdc_dir = "/home/.tarvik-test";
const std::string krb5_conf = kdc_dir + "/krb5.conf";
const std::string kdc_conf = kdc_dir + "/kdc.conf";
const std::string kdc_output = kdc_dir + "/krb5kdc.out";
const std::string crd_text = "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n//srv/k k -o sec=krb5\n";
const char* const kerberos_tools[] = {"/usr/sbin/krb5kdc", "/usr/sbin/kdb5_util", "/usr/sbin/kadmin.local",
                                      "/usr/bin/kinit",    "/usr/bin/klist",      "/usr/bin/kdestroy"};

std::string password_of(const std::string& principal)
{
    return principal + "-secret";
}

// A port of 127.0.0.1 that is free for TCP and UDP alike just now.
int free_port()
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        bool free = tcp >= 0 && udp >= 0 && bind(tcp, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                    getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
                    bind(udp, reinterpret_cast<sockaddr*>(&address), size) == 0;
        if (tcp >= 0)
            close(tcp);
        if (udp >= 0)
            close(udp);
        if (free)
            return ntohs(address.sin_port);
    }
    return -1;
}

bool accepts_connection(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

// The cache named on klist's "Ticket cache: " line, or "".
std::string reported_cache(const std::string& klist_output)
{
    const std::string key = "Ticket cache: ";
    std::size_t at = klist_output.find(key);
    if (at == std::string::npos)
        return "";
    at += key.size();
    return klist_output.substr(at, klist_output.find('\n', at) - at);
}

class kdc : public private_home {
protected:
    void SetUp() override;
    void TearDown() override;

    // A Kerberos tool run as root, or as nobody, with the private profile,
    // input on its standard input, and at most 30 s to finish.
    run_result kerberos(bool as_user, const strings& command, const std::string& cache = "",
                        const std::string& input = "");
    // principal's ticket got from the KDC into cache, and klist run by the
    // cache's owner finding it there; returns the name klist gives the cache.
    std::string kinit(bool as_user, const std::string& principal, const std::string& cache);
    // What the helper got in its environment when nobody ran tarvik for
    // the ticket entry with KRB5CCNAME=value.
    strings helper_environment(const std::string& value);
    // Both the name kinit was given and the one klist reports are handed
    // on as they are, with no password beside them.
    void expect_handed_on(const std::string& principal, const std::string& cache);

    pid_t kdc_pid = -1;
    int real_tmp = -1;      // the machine's /tmp, for the keyring lock
    int keyring_lock = -1;  // held while the user's persistent keyring is in use
};

// Where the FILE caches go, as sssd's go to /tmp.
const std::string cache_dir = "/home/.tarvik-test/tmp";

void kdc::SetUp()
{
    private_home::SetUp();
    if (IsSkipped() || HasFatalFailure())
        return;
    for (const char* tool : kerberos_tools) {
        if (access(tool, X_OK) != 0)
            GTEST_SKIP() << tool << " is missing: tests/run-all installs krb5-kdc, krb5-admin-server and krb5-user";
    }
    real_tmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(real_tmp, 0) << std::strerror(errno);
    // sssd's caches lie in /tmp: a directory of the private /home stands in
    // for it, sticky as /tmp is. No tmpfs over /tmp itself: the build the
    // tests run from may lie below it.
    ASSERT_EQ(mkdir(cache_dir.c_str(), 01777), 0) << std::strerror(errno);
    ASSERT_EQ(chmod(cache_dir.c_str(), 01777), 0) << std::strerror(errno);

    const int port = free_port();
    ASSERT_GT(port, 0) << "no free port on 127.0.0.1";
    const std::string kdc_address = "127.0.0.1:" + std::to_string(port);
    // TCP only, the way the readiness check below reaches the KDC.
    write_file(krb5_conf,
               "[libdefaults]\n default_realm = " + realm +
                   "\n dns_lookup_kdc = false\n dns_lookup_realm = false\n rdns = false\n udp_preference_limit = 1\n"
                   "[realms]\n " +
                   realm + " = {\n  kdc = " + kdc_address + "\n }\n",
               0644);
    write_file(kdc_conf,
               "[kdcdefaults]\n kdc_listen = " + kdc_address + "\n kdc_tcp_listen = " + kdc_address +
                   "\n[realms]\n " + realm + " = {\n  database_name = " + kdc_dir + "/principal\n  key_stash_file = " +
                   kdc_dir + "/stash\n }\n[logging]\n kdc = FILE:" + kdc_dir + "/kdc.log\n",
               0644);

    run_result r = kerberos(false, {"/usr/sbin/kdb5_util", "create", "-s", "-r", realm, "-P", "master-secret"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* principal : {"nobody", "root"}) {
        r = kerberos(false, {"/usr/sbin/kadmin.local", "-r", realm, "-q",
                             "addprinc -pw " + password_of(principal) + " " + principal});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_NE(r.out.find("Principal \"" + std::string(principal) + "@" + realm + "\" created"), std::string::npos)
            << r.out << r.err;
    }

    // The KDC in the foreground, a child of ours, its output kept for a
    // failure's message.
    int out = open(kdc_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    ASSERT_GE(null_fd, 0);
    kdc_pid = start_program("/usr/sbin/krb5kdc", {"krb5kdc", "-n", "-r", realm},
                            {"KRB5_CONFIG=" + krb5_conf, "KRB5_KDC_PROFILE=" + kdc_conf}, [&] {
                                // It ends with us, however we end.
                                if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() == 1 || dup2(null_fd, 0) < 0 ||
                                    dup2(out, 1) < 0 || dup2(out, 2) < 0)
                                    return false;
                                close_range(3, ~0U, 0);
                                return true;
                            });
    close(out);
    close(null_fd);
    ASSERT_GT(kdc_pid, 0) << std::strerror(errno);
    // Bounded: a KDC that cannot start must not hang the suite.
    bool ended = false;
    const bool listens = eventually(
        [&] {
            ended = waitpid(kdc_pid, nullptr, WNOHANG) == kdc_pid;
            return ended || accepts_connection(port);
        },
        10);
    if (ended) {
        kdc_pid = -1;
        FAIL() << "krb5kdc ended at its start: " << read_file(kdc_output) << read_file(kdc_dir + "/kdc.log");
    }
    if (!listens)
        FAIL() << "krb5kdc does not listen on " << kdc_address << " after 10 s: " << read_file(kdc_output);
}

void kdc::TearDown()
{
    // The persistent keyring is the kernel's, not the namespace's: emptied.
    if (keyring_lock >= 0) {
        kerberos(true, {"/usr/bin/kdestroy", "-A"}, "KEYRING:persistent:" + std::to_string(nobody.uid));
        close(keyring_lock);
    }
    if (kdc_pid > 0) {
        kill(kdc_pid, SIGTERM);
        if (!ended_within(kdc_pid, 5)) {
            kill(kdc_pid, SIGKILL);
            waitpid(kdc_pid, nullptr, 0);
        }
    }
    if (real_tmp >= 0)
        close(real_tmp);
    private_home::TearDown();
}

run_result kdc::kerberos(bool as_user, const strings& command, const std::string& cache, const std::string& input)
{
    run_options options = as_user ? nobody : run_options{};
    options.environment = {safe_path, "KRB5_CONFIG=" + krb5_conf, "KRB5_KDC_PROFILE=" + kdc_conf};
    if (!cache.empty())
        options.environment.push_back("KRB5CCNAME=" + cache);
    options.pipe_fd = 3;
    options.pipe_text = input;
    strings argv{"sh", "-c", "exec timeout -k 5 30 \"$@\" <&3", "sh"};
    argv.insert(argv.end(), command.begin(), command.end());
    return run_program("/bin/sh", argv, options);
}

std::string kdc::kinit(bool as_user, const std::string& principal, const std::string& cache)
{
    run_result r = kerberos(as_user, {"/usr/bin/kinit", principal}, cache, password_of(principal) + "\n");
    EXPECT_EQ(r.status, 0) << cache << ": " << r.out << r.err;
    r = kerberos(as_user, {"/usr/bin/klist"}, cache);
    EXPECT_EQ(r.status, 0) << cache << ": " << r.out << r.err;
    EXPECT_NE(r.out.find("Default principal: " + principal + "@" + realm + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("krbtgt/" + realm + "@" + realm), std::string::npos) << r.out;
    return reported_cache(r.out);
}

strings kdc::helper_environment(const std::string& value)
{
    EXPECT_TRUE(clear_record());
    run_options options;
    options.environment = {"KRB5CCNAME=" + value};
    run_result r = as_nobody(recording, {crd, "nobody", "mount"}, options);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<invocation> runs = read_record(record);
    if (runs.size() != 1) {
        ADD_FAILURE() << "the helper ran " << runs.size() << " times: " << r.err;
        return {};
    }
    EXPECT_EQ(runs[0].arguments[0], "//srv/k");
    EXPECT_EQ(runs[0].passwd_fd_text, "");
    for (const std::string& a : runs[0].arguments)
        EXPECT_EQ(a.find("pass"), std::string::npos) << a;
    return runs[0].environment;
}

void kdc::expect_handed_on(const std::string& principal, const std::string& cache)
{
    SCOPED_TRACE(principal + " in " + cache);
    const std::string reported = kinit(true, principal, cache);
    ASSERT_FALSE(reported.empty());
    for (const std::string& value : {cache, reported}) {
        SCOPED_TRACE("KRB5CCNAME=" + value);
        // Exactly these: no PASSWD or PASSWD_FD.
        EXPECT_EQ(helper_environment(value), (strings{safe_path, "KRB5CCNAME=" + value}));
    }
}

// sssd's random FILE cache and a DIR collection in the user's /run/user
// directory, the second principal's cache in it made by kinit itself; and
// root's own cache, named by the user, is not handed on.
TEST_F(kdc, the_file_and_directory_caches_kinit_fills_are_handed_on)
{
    make_dir(home + "/k");
    write_file(crd, crd_text);
    const std::string uid = std::to_string(nobody.uid);
    std::string random_cache = cache_dir + "/krb5cc_" + uid + "_XXXXXX";
    int fd = mkstemp(random_cache.data());
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(fchown(fd, nobody.uid, nobody.gid), 0);
    close(fd);
    expect_handed_on("nobody", "FILE:" + random_cache);

    ASSERT_EQ(mkdir("/run/user", 0755), 0);
    make_dir("/run/user/" + uid);
    ASSERT_EQ(chmod(("/run/user/" + uid).c_str(), 0700), 0);
    const std::string collection = "DIR:/run/user/" + uid + "/krb5cc";
    for (const char* principal : {"nobody", "root"})
        expect_handed_on(principal, collection);

    int log = private_dev_log();
    ASSERT_GE(log, 0);
    const std::string roots = "FILE:" + cache_dir + "/krb5cc_0";
    EXPECT_EQ(kinit(false, "root", roots), roots);
    EXPECT_EQ(helper_environment(roots), strings{safe_path});
    bool said = false;
    for (const std::string& d : read_datagrams(log)) {
        EXPECT_EQ(d.find("krb5cc_0"), std::string::npos) << d;
        said = said || d.find("KRB5CCNAME names a cache that is not the user's") != std::string::npos;
    }
    EXPECT_TRUE(said) << "no log line for root's cache";
}

// The user's persistent keyring, sssd's default on many sites: the
// collection's name, and the names klist gives the caches kinit fills in
// it.
TEST_F(kdc, the_persistent_keyring_caches_kinit_fills_are_handed_on)
{
    // Whether this kernel lets the user reach their persistent keyring at
    // all: a kernel without it, or a sandbox that filters keyctl, cannot
    // hold the cache.
    pid_t probe = fork();
    if (probe == 0) {
        if (setgid(nobody.gid) != 0 || setuid(nobody.uid) != 0)
            _exit(255);
        // The error number, as the exit status.
        _exit(syscall(SYS_keyctl, KEYCTL_GET_PERSISTENT, nobody.uid, KEY_SPEC_PROCESS_KEYRING) >= 0 ? 0 : errno & 0x7f);
    }
    int status = 0;
    ASSERT_EQ(waitpid(probe, &status, 0), probe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 255) << "the probe could not become nobody";
    if (WEXITSTATUS(status) != 0)
        GTEST_SKIP() << "the kernel gives the user no persistent keyring here: keyctl: "
                     << std::strerror(WEXITSTATUS(status));
    // The keyring is the user's on the whole machine: a suite run at the
    // same time in another build waits for ours, or its kdestroy would
    // empty ours.
    int lock = openat(real_tmp, "tarvik-test-persistent-keyring.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0) << std::strerror(errno);
    if (!eventually([lock] { return flock(lock, LOCK_EX | LOCK_NB) == 0; }, 60)) {
        close(lock);
        FAIL() << "another run has held the persistent keyring's lock for 60 s";
    }
    keyring_lock = lock;
    make_dir(home + "/k");
    write_file(crd, crd_text);
    for (const char* principal : {"nobody", "root"})
        expect_handed_on(principal, "KEYRING:persistent:" + std::to_string(nobody.uid));
}

} // namespace
