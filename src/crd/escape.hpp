// SPDX-License-Identifier: MIT
// File text made safe for a terminal and a log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// An ASCII control character (C0 or DEL): what no name, path or list item
// that a terminal may show holds.
inline bool is_control_byte(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7f;
}

inline bool holds_control_byte(std::string_view text)
{
    for (char c : text) {
        if (is_control_byte(static_cast<unsigned char>(c)))
            return true;
    }
    return false;
}

// Passes printable ASCII and well-formed UTF-8 other than the C1 controls,
// the bidirectional controls and the other invisible format characters;
// shows every other byte as \xNN. A crd-file line could otherwise move the
// cursor, retitle the window or, through an xterm's C1 CSI, reorder what
// the reader sees, or hide text behind a right-to-left override.
std::string escape_text(const char* data, std::size_t size);
std::string escape_text(const char* text);

// A name that a crd-file or a caller wrote (a share, a mount point, a
// crd-file's path, a user name of the command line), shown as one word: as
// escape_text, and a blank or a tab as \040 or \011, as mountinfo writes
// them and the crd-file takes them. A mount name "e5\040-o\040uid=0" would
// otherwise log as a mount on "e5" with options.
std::string escape_name(const char* data, std::size_t size);
std::string escape_name(const char* text);

// Whether escape_text would show the text as it is: nothing in it that a
// terminal would act on. The rule for what may reach the helper, or a
// mount table that other programs print.
bool is_terminal_safe(const char* data, std::size_t size);
bool is_terminal_safe(const char* text);

// Appends byte as two lower-case hexadecimal digits.
void append_hex(std::string& out, unsigned char byte);

// A word for a POSIX shell that names exactly text: in single quotes, or,
// when text holds a byte that escape_text() would escape, in bash's $'...'
// with those bytes as \xNN, so that neither the terminal acts on it nor a
// paste names another file. A name such as "$(id).crd", chosen by whoever
// wrote the file, stays a name.
std::string shell_quoted(const char* text);
