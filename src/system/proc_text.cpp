// SPDX-License-Identifier: MIT
#include "system/proc_text.hpp"

#include <charconv>
#include <fcntl.h>

#include "system/io.hpp"
#include "system/unique_fd.hpp"

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

std::string_view without_leading_blanks(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i]))
        ++i;
    return text.substr(i);
}

} // namespace

std::string descriptor_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

bool take_number(std::string_view& text, long long* value)
{
    const std::string_view rest = without_leading_blanks(text);
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), *value);
    if (error != std::errc{})
        return false;
    text = rest.substr(static_cast<std::size_t>(end - rest.data()));
    return true;
}

bool only_blanks(std::string_view text)
{
    return without_leading_blanks(text).empty();
}

process_stat parse_process_stat(std::string_view text)
{
    // "PID (COMM) S PPID PGRP ...": the command name may hold blanks and
    // parentheses of the process's choosing, so fields count from the last
    // ")", after which the kernel writes the one-letter state between
    // blanks, then numbers only.
    process_stat result{false, '?', 0, 0, 0};
    const std::size_t paren = text.rfind(')');
    if (paren == std::string_view::npos)
        return result;
    std::string_view rest = text.substr(paren + 1);
    if (rest.size() < 3 || rest[0] != ' ' || rest[2] != ' ')
        return result;
    const char state = rest[1];
    rest.remove_prefix(2);
    if (!take_number(rest, &result.parent) || !take_number(rest, &result.group))
        return result;
    // The start time is field 22; the group was field 5.
    long long field = 0;
    for (int n = 6; n <= 22; ++n) {
        if (!take_number(rest, &field))
            return result;
    }
    if (field < 0 || !(rest.empty() || rest[0] == ' ' || rest[0] == '\n'))
        return result;
    result.state = state;
    result.start_time = static_cast<std::uint64_t>(field);
    result.parsed = true;
    return result;
}

process_stat read_process_stat(std::string_view pid)
{
    const std::string path = "/proc/" + std::string(pid) + "/stat";
    const unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    if (fd.get() < 0 || !read_all(fd.get(), &text, 4096))
        return process_stat{false, '?', 0, 0, 0};
    return parse_process_stat(text);
}
