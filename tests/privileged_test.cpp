// The program as installed: a set-user-ID root copy started by an ordinary
// account, and root running it for a user. Needs root; runs in a private
// mount namespace with a tmpfs of its own on /home, so the machine's /home
// and mounts are never touched.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.hpp"

namespace {

const std::string bin_dir = "/home/.bin";
const std::string recording = bin_dir + "/tarvik-recording";  // stand-ins for both programs
const std::string real = bin_dir + "/tarvik";                 // the real programs
const std::string plain = bin_dir + "/tarvik-plain";          // not set-user-ID
const std::string record = "/home/.tarvik-test/record";
const std::string crd = "/home/.crd";
const std::string home = "/home/nobody";
// Compared as a complete string: a helper must get exactly this PATH, whatever the caller had set.
const std::string safe_path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// What a hostile caller may put into the environment: every variable that
// the helper, the loader or libmount would read.
const strings hostile_environment = {
    "PASSWD=from-the-caller", "PASSWD_FILE=/etc/shadow", "PASSWD_FD=0", "USER=root",
    "LOGNAME=root",           "LD_PRELOAD=/nonexistent/evil.so", "LD_LIBRARY_PATH=/tmp",
    "PATH=/tmp/evil",         "LIBMOUNT_FSTAB=/tmp/fstab",      "LIBMOUNT_MTAB=/tmp/mtab",
    "LIBMOUNT_DEBUG=all",     "IFS=/",
};

// Asks the kernel through statx whether path is the root of a mount. A final symbolic link is not
// followed, so a link to a mounted directory gives false, and so does a path that cannot be
// examined.
bool is_mount_root(const std::string& path)
{
    struct statx sx;
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0)
        return false;
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Mode comes after owner because a change of owner drops the set-user-ID bit; the other way round
// the 04755 copies would run without root's rights.
void install_copy(const std::string& from, const std::string& to, mode_t mode)
{
    write_file(to, read_file(from), 0700);
    ASSERT_EQ(chown(to.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(to.c_str(), mode), 0);
}

// Gives each test its own /home, so files, mounts and the record of one test cannot reach the
// next. The helper functions rely on nobody's ids, which SetUp looks up before it makes the first
// directory for them.
class privileged : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: set-user-ID copies, mounts and a private /home";
        // The namespace is made once per process and shared by the tests after that; what is new
        // for each of them is the tmpfs.
        static bool isolated = false;
        if (!isolated) {
            ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
            // A new namespace starts with copies that may still pass mounts back to the original,
            // so propagation is cut for the whole tree. It has to follow unshare, or it would
            // change the machine's own mounts.
            ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
                << std::strerror(errno);
            isolated = true;
        }
        ASSERT_EQ(mount("tarvik-test-home", "/home", "tmpfs", 0, "mode=755"), 0)
            << std::strerror(errno);
        // Set only once the mount is there, so that TearDown after a skip or an early failure does
        // not detach the machine's /home.
        mounted = true;

        const passwd* pw = getpwnam("nobody");
        ASSERT_NE(pw, nullptr);
        nobody.switch_user = true;
        nobody.uid = pw->pw_uid;
        nobody.gid = pw->pw_gid;

        ASSERT_EQ(mkdir(bin_dir.c_str(), 0755), 0);
        ASSERT_EQ(mkdir("/home/.tarvik-test", 0755), 0);
        ASSERT_EQ(mkdir("/home/victim", 0755), 0);
        make_dir(home);
        install_copy(TARVIK_RECORDING_BIN, recording, 04755);
        install_copy(TARVIK_BIN, real, 04755);
        install_copy(TARVIK_BIN, plain, 0755);
    }
    void TearDown() override
    {
        // Detaching /home takes every mount made below it along.
        if (mounted) {
            ASSERT_EQ(umount2("/home", MNT_DETACH), 0) << std::strerror(errno);
        }
    }

    // A directory of nobody's.
    void make_dir(const std::string& path)
    {
        // Made by root, then handed over: the program skips a mount point that an ordinary caller
        // does not own.
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
        ASSERT_EQ(chown(path.c_str(), nobody.uid, nobody.gid), 0);
    }

    // A complete crd-file for nobody with the given [MOUNTS] lines.
    void write_crd(const std::string& mount_lines, const std::string& user = "nobody")
    {
        write_file(crd, "[MOUNT-CMD]\nmount.cifs\n[MOUNTS]\n" + mount_lines + "[USERS]\nroot rootpw\n" +
                            user + " pw\n");
    }

    // The options are taken by value, so switching the user here leaves the caller's own copy
    // alone. The program sees "tarvik" as its name whichever copy is run.
    run_result as_nobody(const std::string& program, const strings& args, run_options options = {})
    {
        options.switch_user = true;
        options.uid = nobody.uid;
        options.gid = nobody.gid;
        strings argv{"tarvik"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(program, argv, options);
    }
    run_result as_root(const std::string& program, const strings& args, run_options options = {})
    {
        strings argv{"tarvik"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(program, argv, options);
    }

    bool mounted = false;
    run_options nobody;
};

// What every start of an outside program must look like, whoever called.
void expect_clean_start(const invocation& i)
{
    // The real uid must be 0 as well as the effective one: a set-user-ID start changes only the
    // latter, so the program has to set the former itself.
    EXPECT_EQ(i.uid, "0");
    EXPECT_EQ(i.euid, "0");
    EXPECT_EQ(i.umask, "022");
    // The standard three and no more, so a crd-file left open would show up here as an extra
    // number.
    EXPECT_EQ(i.fds, "0,1,2");
    EXPECT_EQ(i.blocked, "");
    EXPECT_EQ(i.ignored, "");
}

// Two sections name the same directory, so the record's order shows the order of the file. The
// second share ends in a slash and gets the user's name appended: "//srv/home/" becomes
// "//srv/home/nobody".
TEST_F(privileged, root_mounts_a_users_shares_in_file_order)
{
    make_dir(home + "/m");
    write_file(crd, "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[MOUNTS-USER]\n//srv/home/ m\n"
                    "[USERS]\nnobody pw\n");
    run_options options;
    // Root's own loader variables are root's business; the rest must not pass.
    for (const std::string& e : hostile_environment)
        if (e.rfind("LD_", 0) != 0)
            options.environment.push_back(e);
    options.hostile_process = true;
    run_result r = as_root(recording, {crd, "nobody", "mount"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    std::vector<invocation> runs = read_record(record);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].arguments, (strings{"//srv/a", ".", "-o,user=nobody"}));
    EXPECT_EQ(runs[1].arguments, (strings{"//srv/home/nobody", ".", "-o,user=nobody"}));
    for (const invocation& i : runs) {
        EXPECT_EQ(i.program, STANDIN_MOUNT);
        // The whole environment is compared, not just searched, so one variable passed through
        // from the caller fails the test. PASSWD is the crd-file's value and not the caller's.
        EXPECT_EQ(i.environment, (strings{safe_path, "PASSWD=pw"}));
        // The helper is started inside the mount point and told to mount on ".", so the directory
        // is not looked up by name again.
        EXPECT_EQ(i.cwd, home + "/m");
        expect_clean_start(i);
    }
}

TEST_F(privileged, ordinary_caller_mounts_its_own_share_nosuid_nodev)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    run_options options;
    // The loader variables can stay in for this caller: for a set-user-ID program the loader runs
    // in secure mode and disregards such settings.
    options.environment = hostile_environment;
    options.hostile_process = true;
    run_result r = as_nobody(recording, {crd, "nobody", "mount"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    std::vector<invocation> runs = read_record(record);
    ASSERT_EQ(runs.size(), 1u);
    // An ordinary caller's mount carries nosuid and nodev; root's, in the test before, does not.
    EXPECT_EQ(runs[0].arguments, (strings{"//srv/a", ".", "-o,user=nobody,nosuid,nodev"}));
    EXPECT_EQ(runs[0].environment, (strings{safe_path, "PASSWD=pw"}));
    EXPECT_EQ(runs[0].cwd, home + "/m");
    expect_clean_start(runs[0]);
}

TEST_F(privileged, only_the_exact_word_umount_selects_unmounting)
{
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    for (const char* word : {"mount", "UMOUNT", "Umount", "unmount", ""}) {
        SCOPED_TRACE(word);
        // The record must be gone before each run, or starts from earlier words would be read
        // along with this one. On the first pass there is none yet, hence ENOENT is accepted.
        ASSERT_EQ(unlink(record.c_str()) == 0 || errno == ENOENT, true);
        EXPECT_EQ(as_nobody(recording, {crd, "nobody", word}).status, 1);
        std::vector<invocation> runs = read_record(record);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].program, STANDIN_MOUNT);
    }
}

TEST_F(privileged, ordinary_caller_may_not_name_another_user)
{
    // Root's directory, mount point and users entry are all in place, so the refusal can come only
    // from the comparison of names.
    ASSERT_EQ(mkdir("/home/root", 0755), 0);
    ASSERT_EQ(mkdir("/home/root/m", 0755), 0);
    write_crd("//srv/a m\n", "root");
    run_result r = as_nobody(recording, {crd, "root", "mount"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "username is not the caller's own\n");
    EXPECT_TRUE(read_record(record).empty());

    // Without the set-user-ID bit the file is read with nobody's rights.
    write_crd("//srv/a m\n");
    r = as_nobody(plain, {crd, "nobody", "mount"});
    EXPECT_EQ(r.status, 0);
    // A file the caller may not read gives the same message as one that is absent.
    EXPECT_EQ(r.err, "crdfile doesn't exist\n");
}

TEST_F(privileged, planted_mount_points_are_never_used)
{
    // One kind of thing found at the mount point, who calls, and the message expected; an empty
    // message means the entry must run.
    struct planted {
        const char* name;
        bool as_root;
        const char* message;  // empty: the entry runs
    };
    // The same root-owned directory appears twice with opposite outcomes: an ordinary caller must
    // own the mount point, while root may mount for the user on a directory of another owner.
    // Links are refused for both.
    const planted cases[] = {
        {"link to a victim, ordinary caller", false, "is a symbolic link"},
        {"link to a victim, root for the user", true, "is a symbolic link"},
        {"link to the user's own directory", false, "is a symbolic link"},
        {"directory of another owner, ordinary caller", false, "not owned by the caller"},
        {"directory of another owner, root for the user", true, ""},
        {"regular file", false, "not a directory"},
        {"missing", false, "no such directory"},
    };
    for (const planted& c : cases) {
        SCOPED_TRACE(c.name);
        std::string x = home + "/x";
        std::string what = c.name;
        // The text of the case name picks what is planted, so rewording a name can change the
        // test. The "missing" case matches no branch and leaves x absent.
        if (what.find("victim") != std::string::npos)
            ASSERT_EQ(symlink("/home/victim", x.c_str()), 0);
        else if (what.find("own directory") != std::string::npos)
            ASSERT_EQ(symlink("ok", x.c_str()), 0);
        else if (what.find("another owner") != std::string::npos)
            ASSERT_EQ(mkdir(x.c_str(), 0755), 0);
        else if (what == "regular file")
            write_file(x, "");
        make_dir(home + "/ok");
        // The bad entry stands first, so the good one running afterwards proves that a skip does
        // not end the run.
        write_crd("//srv/bad x\n//srv/good ok\n");

        run_result r = c.as_root ? as_root(recording, {crd, "nobody", "mount"})
                                 : as_nobody(recording, {crd, "nobody", "mount"});
        EXPECT_EQ(r.status, 1);
        std::vector<invocation> runs = read_record(record);
        if (*c.message != '\0') {
            EXPECT_EQ(r.err, "skipped /home/nobody/x: " + std::string(c.message) + "\n");
            ASSERT_EQ(runs.size(), 1u);
        } else {
            EXPECT_EQ(r.err, "");
            ASSERT_EQ(runs.size(), 2u);
            EXPECT_EQ(runs[0].cwd, x);
        }
        EXPECT_EQ(runs.back().arguments[0], "//srv/good");
        EXPECT_EQ(runs.back().cwd, home + "/ok");

        // The next round plants x and makes ok again, which would fail on leftovers, and it counts
        // starts from an empty record.
        ASSERT_EQ(std::system("rm -rf /home/nobody/x /home/nobody/ok /home/.tarvik-test/record"), 0);
    }
}

TEST_F(privileged, missing_home_directory_skips_every_entry)
{
    ASSERT_EQ(rmdir(home.c_str()), 0);
    write_crd("//srv/a m\n//srv/b n\n");
    run_result r = as_root(recording, {crd, "nobody", "mount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "skipped /home/nobody/m: cannot open the home directory: No such file or directory\n"
              "skipped /home/nobody/n: cannot open the home directory: No such file or directory\n");
    EXPECT_TRUE(read_record(record).empty());
}

// The share is the helper's first argument, so "-ouid=0" would be read there as a mount option.
// The entry is dropped and the one after it still runs.
TEST_F(privileged, share_that_looks_like_an_option_is_never_passed)
{
    make_dir(home + "/m");
    write_crd("-ouid=0 m\n//srv/ok m\n");
    run_result r = as_nobody(recording, {crd, "nobody", "mount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "skipped /home/nobody/m: share begins with \"-\"\n");
    std::vector<invocation> runs = read_record(record);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].arguments[0], "//srv/ok");
}

TEST_F(privileged, unmount_runs_only_on_real_mount_points)
{
    make_dir(home + "/m");
    make_dir(home + "/plain");
    ASSERT_EQ(mount("t", (home + "/m").c_str(), "tmpfs", 0, nullptr), 0);
    // The victim is a true mount point, so the entry that links to it can be refused only for
    // being a link.
    ASSERT_EQ(mount("t", "/home/victim", "tmpfs", 0, nullptr), 0);
    ASSERT_EQ(symlink("/home/victim", (home + "/l").c_str()), 0);
    write_crd("//s/a m\n//s/b plain\n//s/c l\n");
    run_options options;
    options.environment = hostile_environment;
    run_result r = as_nobody(recording, {crd, "nobody", "umount"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "skipped /home/nobody/plain: not a mount point\n"
                     "skipped /home/nobody/l: is a symbolic link\n");
    std::vector<invocation> runs = read_record(record);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].program, STANDIN_UMOUNT);
    EXPECT_EQ(runs[0].arguments, (strings{home + "/m"}));
    // No PASSWD: unmounting needs no password, so none is handed over.
    EXPECT_EQ(runs[0].environment, (strings{safe_path}));
    // Unlike mounting, this runs from the root directory with the full path as argument; a working
    // directory inside the share would keep it busy.
    EXPECT_EQ(runs[0].cwd, "/");
    expect_clean_start(runs[0]);
}

TEST_F(privileged, real_umount_unmounts_the_users_mount_and_nothing_else)
{
    make_dir(home + "/m");
    ASSERT_EQ(mount("t", (home + "/m").c_str(), "tmpfs", 0, nullptr), 0);
    ASSERT_EQ(mount("t", "/home/victim", "tmpfs", 0, nullptr), 0);
    ASSERT_EQ(symlink("/home/victim", (home + "/l").c_str()), 0);
    write_crd("//s/a m\n//s/b l\n");
    // Confirms the mount is seen beforehand, so that the later check for its absence means
    // something.
    ASSERT_TRUE(is_mount_root(home + "/m"));
    run_result r = as_nobody(real, {crd, "nobody", "umount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "skipped /home/nobody/l: is a symbolic link\n");
    EXPECT_FALSE(is_mount_root(home + "/m"));
    EXPECT_TRUE(is_mount_root("/home/victim"));
}

// With descriptors 0 to 2 closed, files the program opens would get those numbers, and a message
// meant for standard error could land in the crd-file. The entry for a missing directory makes
// sure there is a message to write; the file must come out unchanged.
TEST_F(privileged, closed_standard_descriptors_never_receive_the_crd_file)
{
    make_dir(home + "/m");
    write_crd("//srv/a missing\n//srv/b m\n");
    std::string before = read_file(crd);
    run_options options;
    options.close_standard = true;
    run_result r = as_nobody(recording, {crd, "nobody", "mount"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(crd), before);
    std::vector<invocation> runs = read_record(record);
    ASSERT_EQ(runs.size(), 1u);
    // The helper still gets all three standard descriptors although the program was started with
    // none.
    EXPECT_EQ(runs[0].fds, "0,1,2");
}

} // namespace
