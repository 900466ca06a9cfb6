// SPDX-License-Identifier: MIT
#include "fuse_server.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Sends header and body in a single write, because the FUSE device takes each reply whole. unique
// must be the request's own, as the kernel matches the reply by it; error stays 0 from out{},
// which means success.
template <typename body>
void reply(int fd, std::uint64_t unique, const body& b)
{
    fuse_out_header out{};
    out.len = sizeof out + sizeof b;
    out.unique = unique;
    std::vector<char> message(out.len);
    std::memcpy(message.data(), &out, sizeof out);
    std::memcpy(message.data() + sizeof out, &b, sizeof b);
    if (write(fd, message.data(), message.size()) < 0) {
        // The kernel gave up on the request (interrupted): nothing to do.
    }
}

// The root is a directory; with serve_file, node 2 a file.
constexpr std::uint64_t file_node = 2;

fuse_attr attributes(const fuse_server& server, std::uint64_t node)
{
    const bool roots = server.says == fuse_server::attributes::roots;
    fuse_attr attr{};
    attr.ino = node;
    attr.mode = node == file_node ? S_IFREG | (roots ? 0600 : 0644) : S_IFDIR | 0755;
    attr.nlink = node == file_node ? 1 : 2;
    attr.uid = roots ? 0 : server.owner;
    attr.gid = roots ? 0 : server.group;
    return attr;
}

// Runs in the server's thread until stop is set or the time is up, and in both cases takes the
// mount down itself.
void serve(fuse_server* server, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 65536);
    while (!server->stop && std::chrono::steady_clock::now() < deadline) {
        // The wait is at most 50 ms, so stop and the deadline are looked at again soon even when
        // no request comes.
        pollfd p{server->fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        ssize_t n = read(server->fd, buffer.data(), buffer.size());
        // The cast keeps the comparison signed: a failed read gives -1, which as an unsigned value
        // would pass for a long message.
        if (n < static_cast<ssize_t>(sizeof(fuse_in_header)))
            continue;
        fuse_in_header in;
        std::memcpy(&in, buffer.data(), sizeof in);
        if (in.opcode == FUSE_INIT) {
            fuse_init_in init_in;
            std::memcpy(&init_in, buffer.data() + sizeof in, sizeof init_in);
            fuse_init_out init{};
            init.major = FUSE_KERNEL_VERSION;
            // The lower of the two minor versions is answered: with a kernel at 31 and headers at
            // 38, it would be 31.
            init.minor = init_in.minor < FUSE_KERNEL_MINOR_VERSION ? init_in.minor : FUSE_KERNEL_MINOR_VERSION;
            init.max_readahead = init_in.max_readahead;
            init.max_background = 16;
            init.congestion_threshold = 12;
            init.max_write = 4096;
            reply(server->fd, in.unique, init);
        } else if (in.opcode == FUSE_GETATTR && server->says != fuse_server::attributes::none) {
            fuse_attr_out attr{};
            attr.attr_valid = 3600;
            attr.attr = attributes(*server, in.nodeid);
            reply(server->fd, in.unique, attr);
        } else if (server->serve_file && in.opcode == FUSE_LOOKUP && in.nodeid == FUSE_ROOT_ID) {
            fuse_entry_out entry{};
            entry.nodeid = file_node;
            entry.entry_valid = 3600;
            entry.attr_valid = 3600;
            entry.attr = attributes(*server, file_node);
            reply(server->fd, in.unique, entry);
        } else if (server->serve_file && in.opcode == FUSE_OPEN && in.nodeid == file_node) {
            fuse_open_out opened{};
            opened.fh = 1;
            reply(server->fd, in.unique, opened);
        }
        // Anything else stays unanswered.
    }
    // Detaching works even while a process still uses the mount, where a plain umount would fail
    // as busy; the close that follows then frees the processes that wait.
    if (!server->mounted_on.empty())
        umount2(server->mounted_on.c_str(), MNT_DETACH);
    // The last descriptor of the connection closes: it is aborted.
    close(server->fd);
    server->fd = -1;
    server->given_up = true;
}

} // namespace

bool fuse_server::start(const std::string& path, const char* type, uid_t uid, gid_t gid, int seconds)
{
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile: one that held it would
    // keep the connection alive after serve() closes it.
    fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    owner = uid;
    group = gid;
    const std::string options = "fd=" + std::to_string(fd) + ",rootmode=40000,user_id=" + std::to_string(uid) +
                                ",group_id=" + std::to_string(gid) + ",allow_other";
    if (mount("tarvik-test-fuse", path.c_str(), type, MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        // close() may change errno, which tells the caller why the mount failed.
        int error = errno;
        close(fd);
        fd = -1;
        errno = error;
        return false;
    }
    // Set before the thread starts, because serve() reads it without a lock.
    mounted_on = path;
    thread = std::thread(serve, this, seconds);
    return true;
}

// May be called more than once, as the destructor calls it again: after the join the thread is no
// longer joinable. stop stays true, so another mount needs a new fuse_server.
void fuse_server::end()
{
    stop = true;
    if (thread.joinable())
        thread.join();
}

int open_hung_file(fuse_server& server, uid_t uid, gid_t gid)
{
    const std::string hung = "/home/.hung";
    if (mkdir(hung.c_str(), 0755) != 0)
        return -1;
    server.serve_file = true;
    if (!server.start(hung, "fuse.sshfs", uid, gid, 12))
        return -1;
    // This open needs answers to LOOKUP and OPEN from the serving thread, so start() has to come
    // first. The caller owns the descriptor.
    return open((hung + "/file").c_str(), O_RDONLY);
}
