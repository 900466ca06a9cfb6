// SPDX-License-Identifier: MIT
#include "system/system_log.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "system/io.hpp"
#include "system/proc_text.hpp"
#include "system/unique_fd.hpp"

namespace {

enum class root_answer { no, yes, unknown };

// Root of the machine, not of a user namespace: in one of the caller's
// own, where our set-user-ID bit has no effect, they may map themselves
// to uid 0 or to anyone, and our lines would speak in others' names.
root_answer is_machine_root()
{
    if (geteuid() != 0)
        return root_answer::no;
    const unique_fd fd(open("/proc/self/uid_map", O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        // Out of descriptors (a caller's limit of 3) is no answer: the run
        // may be root's, and its lines are then due but cannot be written.
        return errno == EMFILE || errno == ENFILE ? root_answer::unknown : root_answer::no;
    char map[256];
    ssize_t n = read(fd.get(), map, sizeof map - 1);
    if (n <= 0)
        return root_answer::no;
    map[n] = '\0';
    // The initial namespace maps every uid to itself, on one line.
    std::string_view text(map, static_cast<std::size_t>(n));
    long long inside = 1, outside = 1, count = 0;
    bool identity = take_number(text, &inside) && take_number(text, &outside) && take_number(text, &count) &&
                    only_blanks(text) && inside == 0 && outside == 0 && count == 4294967295LL;
    return identity ? root_answer::yes : root_answer::no;
}

struct log_connection {
    bool opened = false;
    root_answer root = root_answer::unknown;
    bool kept = true;  // a log daemon listened when the run started
    int fd = -1;
    int type = SOCK_DGRAM;
    bool stalled = false;  // a line waited log_send_seconds in vain
};

log_connection connection;

// Connects to /dev/log, a datagram socket or, where a daemon listens on a
// stream, that. Returns 0 or the errno of the connect.
int connect_log()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    int error = 0;
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        unique_fd fd(socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
        if (fd.get() < 0)
            return errno;
        const timeval bound{log_send_seconds, 0};
        if (setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) == 0 &&
            connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            connection.fd = fd.release();
            connection.type = type;
            return 0;
        }
        error = errno;
        if (error != EPROTOTYPE)
            break;
    }
    return error;
}

// What syslog(3) sends: "<PRI>Mmm dd hh:mm:ss tarvik[PID]: TEXT", the time
// local by the system's zone (the caller's TZ is cleared before we start),
// and a stream's lines each ended by a NUL.
std::string datagram(int priority, const std::string& text)
{
    char stamp[32] = "";
    time_t now = time(nullptr);
    tm local;
    if (localtime_r(&now, &local) != nullptr)
        strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
    // Appended piece by piece: GCC's release build misreads a chain of
    // concatenations as an overlapping copy.
    std::string d(1, '<');
    d.append(std::to_string(LOG_AUTHPRIV | (priority & LOG_PRIMASK)));
    d.push_back('>');
    d.append(stamp);
    d.append(" tarvik[");
    d.append(std::to_string(getpid()));
    d.append("]: ");
    d.append(text);
    if (connection.type == SOCK_STREAM)
        d.push_back('\0');
    return d;
}

bool send_all(const std::string& d)
{
    const int flags = MSG_NOSIGNAL | (connection.stalled ? MSG_DONTWAIT : 0);
    std::size_t done = 0;
    while (done < d.size()) {
        const ssize_t n =
            retry_on_eintr([&] { return send(connection.fd, d.data() + done, d.size() - done, flags); });
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            connection.stalled = true;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

void open_system_log()
{
    if (connection.opened)
        return;
    connection.opened = true;
    connection.root = is_machine_root();
    if (connection.root != root_answer::yes)
        return;
    // The zone file is read now, not at the first line's stamp.
    tzset();
    int error = connect_log();
    // No daemon listens: this system keeps no log, as syslog(3) would find.
    connection.kept = error != ENOENT && error != ECONNREFUSED && error != ENOTDIR;
}

bool log_line(int priority, const std::string& text)
{
    open_system_log();
    // Not known at the start, for want of a descriptor: asked again, and
    // until it is known the line is due and lost.
    if (connection.root == root_answer::unknown) {
        connection.root = is_machine_root();
        if (connection.root == root_answer::yes)
            tzset();
    }
    if (connection.root == root_answer::no || !connection.kept)
        return true;
    if (connection.root == root_answer::unknown)
        return false;
    if (connection.fd >= 0 && send_all(datagram(priority, text)))
        return true;
    if (connection.stalled)
        return false;
    // Not connected for want of a descriptor, or a daemon restarted since:
    // connect again, once per line.
    if (connection.fd >= 0) {
        close(connection.fd);
        connection.fd = -1;
    }
    return connect_log() == 0 && send_all(datagram(priority, text));
}
