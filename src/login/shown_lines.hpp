// SPDX-License-Identifier: MIT
// What a login shows of the session program's lines: at most a few, each
// text once, in their order; repeats and the rest are counted for "N more
// lines in the system log". A reason that every failing share repeats (a
// helper's "mount error(13)") then leaves room for the distinct ones.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

struct shown_lines {
    std::vector<std::string> lines;
    std::size_t more = 0;  // lines not shown
};

inline void take_shown_line(shown_lines& out, std::string line, std::size_t max)
{
    if (out.lines.size() < max && std::find(out.lines.begin(), out.lines.end(), line) == out.lines.end())
        out.lines.push_back(std::move(line));
    else
        ++out.more;
}
