// SPDX-License-Identifier: MIT
// The kernel's own texts under /proc, read and named without the scanf and
// printf families: those pull locale tables and a large formatter into
// every start of the set-user-ID program, for a few decimal numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// "/proc/self/fd/N": the name by which this process reopens descriptor fd.
std::string descriptor_path(int fd);

// Takes the decimal number (an optional "-", then digits) that follows any
// blanks at the start of text, and moves text past it. False, with text
// unchanged, where no number stands there or it does not fit.
bool take_number(std::string_view& text, long long* value);

// True where text holds nothing but blanks.
bool only_blanks(std::string_view text);

// A process as /proc/PID/stat tells it.
struct process_stat {
    bool parsed;
    char state;                // R, S, D, Z, X...
    std::uint64_t start_time;  // clock ticks after boot
    long long parent;
    long long group;           // its process group
};
process_stat parse_process_stat(std::string_view text);

// /proc/PID/stat of the process that pid (decimal) names, parsed; not
// parsed where it cannot be read.
process_stat read_process_stat(std::string_view pid);
