// SPDX-License-Identifier: MIT
// Bytes as lower-case hexadecimal: how the tests record a password, which
// may hold blanks, commas and new lines, on one line.
#pragma once

#include <string>

inline std::string hex(const std::string& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
