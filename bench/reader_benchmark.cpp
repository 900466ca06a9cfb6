// SPDX-License-Identifier: MIT
// The reader on in-memory crd-files, in bytes per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "crd/crd_file.hpp"

namespace {

// The table and the credentials are declared once and reused by every iteration, while the memory
// source is built anew, so that each pass starts at the first byte of the same text. Iterations
// times file size is what the library turns into bytes per second.
void run_reader(benchmark::State& state, const std::string& file)
{
    mount_table table;
    user_credentials credentials;
    for (auto _ : state) {
        crd_memory m{file.data(), file.size()};
        crd_source source = crd_source_from_memory(&m);
        benchmark::DoNotOptimize(read_crd_file(source, "zed", table, credentials));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}

std::string users_file()
{
    // The benchmark looks up "zed", and the names run from user0000001 to user0200000, so no line
    // matches and none can end the search early.
    std::string f = "[MOUNT-CMD]\nx\n[MOUNTS]\n//srv/a m\n[USERS]\n";
    char line[64];
    for (int i = 1; i <= 200000; ++i) {
        std::snprintf(line, sizeof line, "user%07d  k3xq9vbm2pzt\n", i);
        f += line;
    }
    return f;
}

std::string long_lines_file()
{
    std::string f = "[MOUNTS]\n";
    // Each line is 3018 bytes, nearly all of them blanks between the mount name and "tail".
    for (int i = 0; i < 2000; ++i)
        f += "//srv/share m" + std::string(3000, ' ') + "tail\n";
    return f;
}

std::string headers_file()
{
    std::string f;
    // Headers stand alone, between blanks, and after another word.
    for (int i = 0; i < 50000; ++i)
        f += "[MOUNT-CMD]\nx\n[MOUNTS]\n[MOUNTS-USER]\n  [USERS]  \nother [MOUNTS]\n";
    return f;
}

void many_short_user_lines(benchmark::State& state)
{
    // Static, so the text is built once, outside the timed loop, however often the library calls
    // this function.
    static const std::string file = users_file();
    run_reader(state, file);
}

void long_lines_in_pieces(benchmark::State& state)
{
    static const std::string file = long_lines_file();
    run_reader(state, file);
}

void header_heavy(benchmark::State& state)
{
    static const std::string file = headers_file();
    run_reader(state, file);
}

BENCHMARK(many_short_user_lines);
BENCHMARK(long_lines_in_pieces);
BENCHMARK(header_heavy);

} // namespace

BENCHMARK_MAIN();
