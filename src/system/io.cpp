// SPDX-License-Identifier: MIT
#include "system/io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

bool read_all(int fd, std::string* out, std::size_t max)
{
    // One page: a larger buffer on the stack would be probed page by page
    // (stack clash protection) and stay resident for the run.
    char buffer[4096];
    while (out->size() < max) {
        const std::size_t want = max - out->size() < sizeof buffer ? max - out->size() : sizeof buffer;
        const ssize_t n = retry_on_eintr([&] { return read(fd, buffer, want); });
        if (n < 0)
            return false;
        if (n == 0)
            break;
        out->append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

int write_all(int fd, std::string_view data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = retry_on_eintr([&] { return write(fd, data.data() + done, data.size() - done); });
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int wait_for_child(pid_t pid, int* status)
{
    return retry_on_eintr([&] { return waitpid(pid, status, 0); }) < 0 ? errno : 0;
}

bool fill_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd)
            return false;
    }
    return true;
}
