// SPDX-License-Identifier: MIT
#include "proc_text.hpp"

#include <charconv>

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
