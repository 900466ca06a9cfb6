// SPDX-License-Identifier: MIT
#include "crd/escape.hpp"

#include <cstring>

namespace {

// Code points that print nothing or change how the rest is shown.
bool is_hidden(char32_t c)
{
    return (c >= 0x80 && c <= 0x9f) ||      // C1 controls
           c == 0xad ||                     // soft hyphen
           c == 0x61c ||                    // Arabic letter mark
           c == 0x180e ||                   // Mongolian vowel separator
           (c >= 0x200b && c <= 0x200f) ||  // zero-width characters, LRM, RLM
           (c >= 0x2028 && c <= 0x202e) ||  // line and paragraph separators, embeddings, overrides
           (c >= 0x2060 && c <= 0x206f) ||  // word joiner, invisible operators, isolates
           c == 0xfeff ||                   // byte order mark, zero-width no-break space
           (c >= 0xfff9 && c <= 0xfffb) ||  // interlinear annotation
           (c >= 0xe0000 && c <= 0xe007f);  // tags
}

// Length of the well-formed UTF-8 sequence at p (at most n bytes), 0 when
// there is none; *code is its code point.
std::size_t utf8_sequence(const unsigned char* p, std::size_t n, char32_t* code)
{
    unsigned char b = p[0];
    std::size_t len;
    char32_t c;
    char32_t min;
    if (b >= 0xc2 && b <= 0xdf) {
        len = 2, c = b & 0x1f, min = 0x80;
    } else if (b >= 0xe0 && b <= 0xef) {
        len = 3, c = b & 0x0f, min = 0x800;
    } else if (b >= 0xf0 && b <= 0xf4) {
        len = 4, c = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (len > n)
        return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xc0) != 0x80)
            return 0;
        c = (c << 6) | (p[i] & 0x3f);
    }
    // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
    if (c < min || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff)
        return 0;
    *code = c;
    return len;
}

// How many bytes at p pass as they are (0: none), and how many must be
// escaped when none does.
std::size_t shown_length(const unsigned char* p, std::size_t n, std::size_t* escaped)
{
    *escaped = 1;
    if (p[0] >= 0x20 && p[0] < 0x7f)
        return 1;
    char32_t code = 0;
    std::size_t len = p[0] >= 0x80 ? utf8_sequence(p, n, &code) : 0;
    if (len == 0)
        return 0;
    if (is_hidden(code)) {
        *escaped = len;
        return 0;
    }
    return len;
}

void append_escaped(std::string& out, unsigned char b)
{
    out += "\\x";
    append_hex(out, b);
}

} // namespace

void append_hex(std::string& out, unsigned char byte)
{
    static constexpr char digits[] = "0123456789abcdef";
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

namespace {

std::string escape_as(const char* data, std::size_t size, bool name)
{
    std::string out;
    out.reserve(size);
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::size_t i = 0;
    while (i < size) {
        if (name && (p[i] == ' ' || p[i] == '\t')) {
            out += p[i] == ' ' ? "\\040" : "\\011";
            ++i;
            continue;
        }
        std::size_t escaped = 0;
        std::size_t len = shown_length(p + i, size - i, &escaped);
        if (len == 0) {
            for (std::size_t k = 0; k < escaped; ++k)
                append_escaped(out, p[i + k]);
            i += escaped;
            continue;
        }
        out.append(data + i, len);
        i += len;
    }
    return out;
}

} // namespace

std::string escape_text(const char* data, std::size_t size)
{
    return escape_as(data, size, false);
}

std::string escape_name(const char* data, std::size_t size)
{
    return escape_as(data, size, true);
}

std::string escape_name(const char* text)
{
    return escape_name(text, std::strlen(text));
}

std::string shell_quoted(const char* text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::size_t size = std::strlen(text);
    std::string plain = "'";
    std::string ansi = "$'";
    bool needs_ansi = false;
    std::size_t i = 0;
    while (i < size) {
        std::size_t escaped = 0;
        std::size_t len = shown_length(p + i, size - i, &escaped);
        if (len == 0) {
            needs_ansi = true;
            for (std::size_t k = 0; k < escaped; ++k)
                append_escaped(ansi, p[i + k]);
            i += escaped;
            continue;
        }
        for (std::size_t k = 0; k < len; ++k) {
            char c = text[i + k];
            if (c == '\\' || c == '\'')
                ansi += '\\';
            ansi += c;
            if (c == '\'')
                plain += "'\\''";
            else
                plain += c;
        }
        i += len;
    }
    return needs_ansi ? ansi + "'" : plain + "'";
}

std::string escape_text(const char* text)
{
    return escape_text(text, std::strlen(text));
}

bool is_terminal_safe(const char* data, std::size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size;) {
        std::size_t escaped = 0;
        std::size_t len = shown_length(p + i, size - i, &escaped);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

bool is_terminal_safe(const char* text)
{
    return is_terminal_safe(text, std::strlen(text));
}
