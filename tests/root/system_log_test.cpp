// SPDX-License-Identifier: MIT
// The system log, read off a datagram socket at a private /dev/log: one
// line per entry and per refusal, at the right level, never a password.
// Needs root, like every private_home test.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/loop.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/mount.h>
#include <unistd.h>

#include "fixtures/private_home.hpp"

namespace {

using system_log = private_home;

struct log_entry {
    int priority;
    std::string text;  // after "tarvik[PID]: "
};

std::vector<log_entry> parse(const strings& datagrams)
{
    std::vector<log_entry> all;
    for (const std::string& d : datagrams) {
        log_entry e{-1, ""};
        std::size_t close = d.find('>');
        std::size_t ident = d.find(" tarvik[");
        std::size_t text = d.find("]: ", ident);
        if (d[0] == '<' && close != std::string::npos && ident != std::string::npos && text != std::string::npos) {
            e.priority = std::stoi(d.substr(1, close - 1));
            e.text = d.substr(text + 3);
        } else {
            e.text = "unparsed: " + d;
        }
        all.push_back(e);
    }
    return all;
}

constexpr int authpriv = 10 << 3;
constexpr int warning = authpriv + 4, notice = authpriv + 5, info = authpriv + 6;

TEST_F(system_log, every_entry_and_refusal_is_logged_without_a_password)
{
    int fd = private_dev_log();
    ASSERT_GE(fd, 0);
    make_dir(home + "/m");
    const std::string password = "Zq9-Secret-Pw";
    write_file(crd, "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n//srv/b gone\n//srv/c,uid=0 m\n"
                    "[USERS]\nnobody " + password + "\n");
    const std::string by = " by nobody (uid " + std::to_string(nobody.uid) + "): ";

    // The socket holds only a few datagrams: read after every run.
    strings datagrams;
    auto logged_after = [&](int status) {
        for (std::string& d : read_datagrams(fd))
            datagrams.push_back(std::move(d));
        return status;
    };
    EXPECT_EQ(logged_after(as_nobody(recording, {crd, "nobody", "mount"}).status), 1);
    mount_share(home + "/m");
    EXPECT_EQ(logged_after(as_nobody(recording, {crd, "nobody", "umount"}).status), 1);
    EXPECT_EQ(logged_after(as_nobody(recording, {crd, "root", "mount"}).status), 0);
    // A name as long as the command line allows gets its start logged.
    EXPECT_EQ(logged_after(as_nobody(recording, {crd, std::string(100000, 'u'), "mount"}).status), 0);
    EXPECT_EQ(logged_after(as_nobody(recording, {"/home/missing", "nobody", "umount"}).status), 0);
    write_file(crd, "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[USERS]\nsomeone " + password + "\n");
    EXPECT_EQ(logged_after(as_root(recording, {crd, "nobody", "mount"}).status), 1);
    // A wrong argument count, argc 0 among them, is a run too.
    EXPECT_EQ(logged_after(as_nobody(recording, {crd, "nobody"}).status), 0);
    EXPECT_EQ(logged_after(run_program(recording, {}, nobody).status), 0);

    std::vector<log_entry> got = parse(datagrams);
    const std::vector<log_entry> expected = {
        {info, "mount for nobody" + by + "mounting //srv/a on /home/nobody/m"},
        {info, "mount for nobody" + by + "share //srv/a on /home/nobody/m: mounted"},
        {info, "mount for nobody" + by + "mounting //srv/b on /home/nobody/gone"},
        {info, "mount for nobody" + by + "share //srv/b on /home/nobody/gone: mount point made; mounted"},
        {notice, "mount for nobody" + by + "share //srv/c,uid=0 on /home/nobody/m: skipped: share holds a comma"},
        {info, "umount for nobody" + by + "unmounting /home/nobody/m"},
        {info, "umount for nobody" + by + "share //srv/a on /home/nobody/m: unmounted"},
        {info, "umount for nobody" + by + "share //srv/b on /home/nobody/gone: skipped: not a mount point"},
        {info, "umount for nobody" + by + "share //srv/c,uid=0 on /home/nobody/m: skipped: not a mount point"},
        {warning, "refused mount for root" + by + "username is not the caller's own"},
        {warning, "refused mount for " + std::string(64, 'u') + "..." + by + "username longer than 63 characters"},
        {notice, "umount for nobody" + by + "crd-file /home/missing cannot be opened: No such file or directory"},
        {notice, "mount for nobody by root (uid 0): nothing to do: no line for the user"},
        {notice, "usage by nobody (uid " + std::to_string(nobody.uid) + "): 2 arguments instead of 3"},
        {notice, "usage by nobody (uid " + std::to_string(nobody.uid) + "): 0 arguments instead of 3"},
    };
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].priority, expected[i].priority);
        EXPECT_EQ(got[i].text, expected[i].text);
        EXPECT_EQ(got[i].text.find(password), std::string::npos);
    }
}

// An unmount says nothing, to the user or the log, of an entry whose mount
// point does not exist, nor of one not for the user that holds no mount:
// a logout before any mount point was made, and every logout of a user
// beside another group's share, leave no line.
TEST_F(system_log, an_unmount_is_silent_for_what_is_not_there_or_not_the_users)
{
    int fd = private_dev_log();
    ASSERT_GE(fd, 0);
    write_file(crd, "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n//srv/b gone\n//fs01/Finance fin -o x-tarvik.users=daemon\n"
                    "//fs01/Admins adm -o x-tarvik.groups=root\n[USERS]\nnobody pw\n");
    const std::string by = " by nobody (uid " + std::to_string(nobody.uid) + "): ";
    for (bool root_run : {false, true}) {
        SCOPED_TRACE(root_run ? "root for the user" : "the user");
        run_result r = root_run ? as_root(recording, {crd, "nobody", "umount"})
                                : as_nobody(recording, {crd, "nobody", "umount"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_datagrams(fd), strings{});
    }
    for (const char* d : {"/m", "/fin", "/adm"})
        make_dir(home + d);
    mount_share(home + "/m");
    run_result r = as_nobody(recording, {crd, "nobody", "umount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    std::vector<log_entry> got = parse(read_datagrams(fd));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, "umount for nobody" + by + "unmounting /home/nobody/m");
    EXPECT_EQ(got[1].text, "umount for nobody" + by + "share //srv/a on /home/nobody/m: unmounted");
    // What is mounted is unmounted whoever the entry is for now.
    mount_share(home + "/fin");
    r = as_nobody(recording, {crd, "nobody", "umount"});
    EXPECT_FALSE(is_mount_root(home + "/fin"));
    got = parse(read_datagrams(fd));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, "umount for nobody" + by + "share //srv/a on /home/nobody/m: skipped: not a mount point");
    EXPECT_EQ(got[2].text, "umount for nobody" + by + "share //fs01/Finance on /home/nobody/fin: unmounted");
}

// Options that let a server hang root's processes come only from the
// administrator's crd-file, whoever runs tarvik; the caller is told only
// the line, the log names the option.
TEST_F(system_log, refused_options_are_named_only_in_the_log)
{
    int fd = private_dev_log();
    ASSERT_GE(fd, 0);
    make_dir(home + "/m");
    const std::string lines = "[MOUNT-CMD]\nmount.cifs -o vers=3.0\n[MOUNTS]\n//srv/a m -o hard,actimeo=5\n"
                              "//srv/b m -o seal,pass=Zq9-Hidden\n[USERS]\nnobody pw\n";
    const std::string own = home + "/own.crd";
    write_file(crd, lines, 0600);
    write_file(own, lines, 0600);
    ASSERT_EQ(chown(own.c_str(), nobody.uid, nobody.gid), 0);
    const std::string by_nobody = " by nobody (uid " + std::to_string(nobody.uid) + "): ";
    const struct {
        const char* name;
        std::string file;
        bool as_root;
        bool hard_allowed;
    } cases[] = {
        {"the administrator's, for the user", crd, false, true},
        {"the administrator's, by root", crd, true, true},
        {"the user's own", own, false, false},
        {"the user's own, by root", own, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(clear_record());
        read_datagrams(fd);
        run_result r = c.as_root ? as_root(recording, {c.file, "nobody", "mount"})
                                 : as_nobody(recording, {c.file, "nobody", "mount"});
        EXPECT_EQ(r.status, 1);
        std::string told = c.hard_allowed ? "" : "crd-file line 4: an option is not allowed\n";
        EXPECT_EQ(r.err, told + "crd-file line 5: an option is not allowed\n");
        std::vector<invocation> runs = read_record(record);
        ASSERT_EQ(runs.size(), c.hard_allowed ? 1u : 0u);
        if (c.hard_allowed) {
            EXPECT_EQ(runs[0].arguments[2], "-o,user=nobody,vers=3.0,hard,actimeo=5,uid=" + std::to_string(nobody.uid) +
                                                ",gid=" + std::to_string(nobody.gid) + ",forceuid,forcegid,cruid=" +
                                                std::to_string(nobody.uid) + ",nosuid,nodev");
        }
        std::string prefix = "mount for nobody" + (c.as_root ? std::string(" by root (uid 0): ") : by_nobody);
        std::vector<log_entry> got = parse(read_datagrams(fd));
        std::vector<log_entry> expected;
        if (c.hard_allowed) {
            expected.push_back({info, prefix + "mounting //srv/a on /home/nobody/m"});
            expected.push_back({info, prefix + "share //srv/a on /home/nobody/m: mounted"});
        } else {
            expected.push_back({notice, prefix + "share //srv/a on /home/nobody/m: skipped: option \"hard\" is "
                                                 "allowed only in the administrator's crd-file"});
        }
        expected.push_back({notice, prefix + "share //srv/b on /home/nobody/m: skipped: option \"pass\" is not allowed"});
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].priority, expected[i].priority);
            EXPECT_EQ(got[i].text, expected[i].text);
            EXPECT_EQ(got[i].text.find("Zq9-Hidden"), std::string::npos);
        }
    }
}

TEST_F(system_log, file_text_is_escaped_and_helper_status_logged)
{
    int fd = private_dev_log();
    ASSERT_GE(fd, 0);
    // A right-to-left override would reorder the line in a log viewer; such
    // a mount name is never mounted on, and named escaped.
    make_dir(home + "/\xe2\x80\xae" "nwod");
    make_dir(home + "/m");
    write_crd("//srv/a \xe2\x80\xae" "nwod\n//srv/b@exit=32@title m\n");
    // The helper's own words reach the caller escaped, and its last line
    // the log: why a mount failed, not only with which status.
    run_result r = as_root(recording, {crd, "nobody", "mount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "skipped /home/nobody/\\xe2\\x80\\xaenwod: mount name holds a control character\n"
                     "helper: \\x1b]0;owned\\x07\n"
                     "/home/nobody/m: mount helper exited with status 32\n");
    std::vector<log_entry> got = parse(read_datagrams(fd));
    const std::vector<log_entry> expected = {
        {notice, "mount for nobody by root (uid 0): share //srv/a on /home/nobody/\\xe2\\x80\\xaenwod: "
                 "skipped: mount name holds a control character"},
        {info, "mount for nobody by root (uid 0): mounting //srv/b@exit=32@title on /home/nobody/m"},
        {notice, "mount for nobody by root (uid 0): share //srv/b@exit=32@title on /home/nobody/m: "
                 "mount helper exited with status 32: helper: \\x1b]0;owned\\x07"},
    };
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].priority, expected[i].priority);
        EXPECT_EQ(got[i].text, expected[i].text);
    }
}

// A blank decoded from \040 ends a word in a log line: shown raw, the mount
// name "e5\040-o\040uid=0" read as a mount on e5 with options. Every
// name the file or the caller wrote shows a blank or a tab as mountinfo
// does, in the log and in the caller's messages.
TEST_F(system_log, blanks_in_names_are_shown_as_the_file_writes_them)
{
    int fd = private_dev_log();
    ASSERT_GE(fd, 0);
    for (const char* name : {"/e5 -o uid=0", "/.. ", "/a\tb", "/Project Files"})
        make_dir(home + name);
    mount_share(home + "/.. ");
    write_crd("//fs1/a e5\\040-o\\040uid=0\n//fs1/b ..\\040\n//fs1/c a\\011b\n"
              "//fs1/Project\\040Files Project\\040Files\n");
    const std::string by = " by nobody (uid " + std::to_string(nobody.uid) + "): ";
    run_result r = as_nobody(recording, {crd, "nobody", "mount"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "skipped /home/nobody/..\\040: already mounted\n"
                     "skipped /home/nobody/a\\011b: mount name holds a control character\n");
    EXPECT_EQ(as_nobody(recording, {crd, "nobody mounting //fs1/x on /home/nobody/x", "mount"}).status, 0);
    std::vector<log_entry> got = parse(read_datagrams(fd));
    const std::string prefix = "mount for nobody" + by;
    const std::vector<log_entry> expected = {
        {info, prefix + "mounting //fs1/a on /home/nobody/e5\\040-o\\040uid=0"},
        {info, prefix + "share //fs1/a on /home/nobody/e5\\040-o\\040uid=0: mounted"},
        {info, prefix + "share //fs1/b on /home/nobody/..\\040: skipped: already mounted"},
        {notice, prefix + "share //fs1/c on /home/nobody/a\\011b: skipped: mount name holds a control character"},
        {info, prefix + "mounting //fs1/Project\\040Files on /home/nobody/Project\\040Files"},
        {info, prefix + "share //fs1/Project\\040Files on /home/nobody/Project\\040Files: mounted"},
        {warning, "refused mount for nobody\\040mounting\\040//fs1/x\\040on\\040/home/nobody/x" + by +
                      "username must be a single path component"},
    };
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].priority, expected[i].priority);
        EXPECT_EQ(got[i].text, expected[i].text);
    }
}

// Starts program as nobody in a user namespace of nobody's own, where
// nobody is uid 0 and root is not mapped: the set-user-ID bit has no
// effect, yet the program sees itself as root.
int run_in_users_namespace(const run_options& as, const std::string& program, const strings& args)
{
    const std::string uid_map = "0 " + std::to_string(as.uid) + " 1\n";
    const std::string gid_map = "0 " + std::to_string(as.gid) + " 1\n";
    strings argv{"tarvik"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = start_program(program, argv, {}, [&] {
        int null_fd = open("/dev/null", O_RDWR);
        // Dumpable again after the change of identity, or /proc/self stays
        // root's and the maps cannot be written.
        return null_fd >= 0 && dup2(null_fd, 1) >= 0 && dup2(null_fd, 2) >= 0 && become(as.uid, as.gid) &&
               prctl(PR_SET_DUMPABLE, 1) == 0 && unshare(CLONE_NEWUSER) == 0 &&
               write_now("/proc/self/setgroups", "deny") && write_now("/proc/self/uid_map", uid_map) &&
               write_now("/proc/self/gid_map", gid_map) && geteuid() == 0;
    });
    if (pid < 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A run whose set-user-ID bit had no effect is no root run: its lines would
// name whatever caller and user the caller made it believe in.
TEST_F(system_log, a_run_without_root_writes_nothing_to_the_log)
{
    int fd = private_dev_log();
    ASSERT_GE(fd, 0);
    make_dir(home + "/m");
    write_crd("//srv/a m\n");
    // The installed copy reads only its configured crd-file with root's
    // rights: this one is nobody's own.
    give_crd_to_nobody();
    // The genuine set-user-ID copy logs the same run.
    EXPECT_EQ(as_nobody(real, {crd, "nobody", "umount"}).status, 1);
    EXPECT_EQ(read_datagrams(fd).size(), 1u);
    ASSERT_EQ(chown(crd.c_str(), 0, 0), 0);

    EXPECT_EQ(as_nobody(plain, {crd, "nobody", "mount"}).status, 0);
    EXPECT_EQ(as_nobody(plain, {crd, "root", "mount"}).status, 0);
    EXPECT_EQ(as_nobody(plain, {crd}).status, 0);
    EXPECT_EQ(read_datagrams(fd), strings{});

    // There it is uid 0 and may name any user, but reads with nobody's rights.
    EXPECT_EQ(run_in_users_namespace(nobody, real, {crd, "alice", "mount"}), 0);
    EXPECT_EQ(run_in_users_namespace(nobody, real, {crd}), 0);
    EXPECT_EQ(read_datagrams(fd), strings{});
}

// A caller's small descriptor limit, which root here cannot raise (no
// CAP_SYS_RESOURCE), may leave the run without a descriptor at any step:
// whatever it then does or leaves undone, every mount and unmount that
// happened has its intent line in the log.
TEST_F(system_log, every_action_under_a_small_descriptor_limit_has_its_intent_line)
{
    int fd = private_dev_log();
    ASSERT_GE(fd, 0);
    const strings points{home + "/m", home + "/n"};
    for (const std::string& p : points)
        make_dir(p);
    write_crd("//srv/a m\n//srv/b n\n");
    std::size_t actions = 0;
    for (unsigned long limit = 5; limit <= 9; ++limit) {
        for (bool root_run : {false, true}) {
            for (const char* mode : {"mount", "umount"}) {
                SCOPED_TRACE("limit " + std::to_string(limit) + (root_run ? ", root's run, " : ", nobody's run, ") +
                             mode);
                const bool mounting = std::string(mode) == "mount";
                ASSERT_TRUE(clear_record());
                for (std::size_t i = 0; i < points.size(); ++i) {
                    const std::string source = "share-" + std::to_string(i);
                    if (mounting && mount_source_listed(source)) {
                        ASSERT_EQ(umount2(points[i].c_str(), MNT_DETACH), 0);
                    }
                    if (!mounting && !mount_source_listed(source)) {
                        ASSERT_NO_FATAL_FAILURE(mount_share(points[i], source.c_str()));
                    }
                }
                read_datagrams(fd);
                run_options options;
                options.nofile_limit = limit;
                run_result r = root_run ? as_root(recording, {crd, "nobody", mode}, options)
                                        : as_nobody(recording, {crd, "nobody", mode}, options);
                std::string logged;
                for (const std::string& d : read_datagrams(fd))
                    logged += d + "\n";
                strings done;
                if (mounting) {
                    for (const invocation& i : read_record(record))
                        done.push_back(": mounting " + i.arguments[0] + " on /home/nobody/" +
                                       (i.arguments[0] == "//srv/a" ? "m" : "n"));
                } else {
                    for (std::size_t i = 0; i < points.size(); ++i)
                        if (!mount_source_listed("share-" + std::to_string(i)))
                            done.push_back(": unmounting " + points[i]);
                }
                for (const std::string& intent : done)
                    EXPECT_NE(logged.find(intent), std::string::npos) << intent << " is not in the log:\n"
                                                                      << logged << r.err;
                actions += done.size();
            }
        }
    }
    EXPECT_GT(actions, 0u) << "no run got as far as an action";
}

// Why no loop device can be set up for file here, or "". A container may
// have /dev/loop-control but no /dev/loopN nodes, or refuse the ioctls: set
// one up and take it down again, as mount -o loop would.
std::string loop_device_problem(const std::string& file)
{
    int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0)
        return std::string("/dev/loop-control: ") + std::strerror(errno);
    int number = ioctl(control, LOOP_CTL_GET_FREE);
    int error = errno;
    close(control);
    if (number < 0)
        return std::string("no free loop device: ") + std::strerror(error);
    const std::string device = "/dev/loop" + std::to_string(number);
    int loop = open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (loop < 0)
        return device + ": " + std::strerror(errno);
    int backing = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    std::string problem;
    if (backing < 0)
        problem = file + ": " + std::strerror(errno);
    else if (ioctl(loop, LOOP_SET_FD, backing) != 0)
        problem = device + ": " + std::strerror(errno);
    else if (ioctl(loop, LOOP_CLR_FD, 0) != 0)
        problem = device + " cannot be taken down: " + std::strerror(errno);
    if (backing >= 0)
        close(backing);
    close(loop);
    return problem;
}

// A real read error: an ext2 image on a loop device whose file's indirect
// block points beyond the disk. The first twelve 4 KiB blocks read, the
// rest fails with EIO.
TEST_F(system_log, read_error_of_the_crd_file_is_logged)
{
    for (const char* tool : {"/usr/sbin/mkfs.ext2", "/usr/sbin/debugfs", "/usr/bin/mount"})
        ASSERT_EQ(access(tool, X_OK), 0) << tool << " is missing: tests/run-all installs e2fsprogs and mount";
    make_dir(home + "/m");
    std::string text;
    for (int i = 0; i < 48; ++i)
        text += std::string(1023, 'x') + "\n";
    text += "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[USERS]\nnobody pw\n" + std::string(8192, '\n');
    const std::string source = "/home/.tarvik-test/source";
    const std::string image = "/home/.tarvik-test/disk";
    const std::string disk = "/home/.disk";
    write_file(source, text, 0644);
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    run_options tool_options;
    tool_options.environment = {safe_path};
    for (const strings& argv : {strings{"mkfs.ext2", "-q", "-b", "4096", image, "4M"},
                                strings{"debugfs", "-w", "-R", "write " + source + " crd", image},
                                strings{"debugfs", "-w", "-R", "sif crd block[IND] 900000", image}}) {
        run_result made = run_program("/usr/sbin/" + argv[0], argv, tool_options);
        ASSERT_EQ(made.status, 0) << argv[0] << ": " << made.err;
    }
    if (std::string problem = loop_device_problem(image); !problem.empty())
        GTEST_SKIP() << "needs a loop device, and none can be set up: " << problem;
    run_result loop_mount = run_program("/usr/bin/mount", {"mount", "-o", "loop,ro", image, disk}, tool_options);
    ASSERT_EQ(loop_mount.status, 0) << "mount: " << loop_mount.err;
    // The private /dev has no loop devices: made after the mount.
    int fd = private_dev_log();
    ASSERT_GE(fd, 0);

    EXPECT_EQ(as_root(recording, {disk + "/crd", "nobody", "mount"}).status, 1);
    EXPECT_EQ(umount(disk.c_str()), 0);
    std::vector<log_entry> got = parse(read_datagrams(fd));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].priority, notice);
    EXPECT_EQ(got[0].text, "mount for nobody by root (uid 0): crd-file /home/.disk/crd read failed at line 49: "
                           "Input/output error");
    EXPECT_EQ(got[1].priority, notice);
    EXPECT_EQ(got[1].text.rfind("mount for nobody by root (uid 0): nothing to do: ", 0), 0u) << got[1].text;
}

} // namespace
