// SPDX-License-Identifier: MIT
// measure RUNS -- A [ARGS...] -- B [ARGS...]
//
// Starts A and B one after the other, RUNS times, each with its output sent
// to /dev/null, and prints the medians of their wall-clock times in
// microseconds and of their peak resident memory in KiB:
//   A_US B_US A_KIB B_KIB
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct sample {
    double micros;
    long max_rss_kib;
};

sample run_once(char* const* argv)
{
    timespec start, stop;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(2);
    }
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execv(argv[0], argv);
        _exit(127);
    }
    int status;
    rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0) {
        std::perror("wait4");
        std::exit(2);
    }
    clock_gettime(CLOCK_MONOTONIC, &stop);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        std::fprintf(stderr, "measure: cannot run %s\n", argv[0]);
        std::exit(2);
    }
    double micros = static_cast<double>(stop.tv_sec - start.tv_sec) * 1e6
        + static_cast<double>(stop.tv_nsec - start.tv_nsec) / 1e3;
    return sample{micros, usage.ru_maxrss};
}

template <typename T>
T median(std::vector<T> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5 || std::strcmp(argv[2], "--") != 0) {
        std::fprintf(stderr, "usage: measure RUNS -- A [ARGS...] -- B [ARGS...]\n");
        return 2;
    }
    int runs = std::atoi(argv[1]);
    std::vector<char*> a, b;
    int i = 3;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        a.push_back(argv[i]);
    for (++i; i < argc; ++i)
        b.push_back(argv[i]);
    if (runs < 1 || a.empty() || b.empty()) {
        std::fprintf(stderr, "usage: measure RUNS -- A [ARGS...] -- B [ARGS...]\n");
        return 2;
    }
    a.push_back(nullptr);
    b.push_back(nullptr);

    // One warm-up each: the page cache and the loader's caches.
    run_once(a.data());
    run_once(b.data());
    std::vector<double> a_time, b_time;
    std::vector<long> a_rss, b_rss;
    for (int r = 0; r < runs; ++r) {
        sample sa = run_once(a.data());
        sample sb = run_once(b.data());
        a_time.push_back(sa.micros);
        b_time.push_back(sb.micros);
        a_rss.push_back(sa.max_rss_kib);
        b_rss.push_back(sb.max_rss_kib);
    }
    std::printf("%.1f %.1f %ld %ld\n", median(a_time), median(b_time), median(a_rss), median(b_rss));
    return 0;
}
