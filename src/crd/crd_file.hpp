// SPDX-License-Identifier: MIT
// Reader of the credentials file: builds the mount table and finds the
// user's credentials. It reads, and writes nothing to any output.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "crd/mount_table.hpp"

// Where the bytes come from. read fills at most size bytes and returns how
// many it gave, 0 at the end of the file, or minus an errno value on an
// error.
struct crd_source {
    long (*read)(void* context, char* buffer, std::size_t size);
    void* context;
};

// A source over an open descriptor; fd must outlive the source.
crd_source crd_source_from_fd(int* fd);

// Bytes in memory, as a source: the tests', the fuzzer's and the
// benchmark's files. memory must outlive the source.
struct crd_memory {
    const char* data;
    std::size_t size;
    std::size_t chunk = 0;   // at most this many bytes per read; 0: as many as asked
    long fail_after = -1;    // reads that succeed before one fails with EIO; negative: none fails
    std::size_t offset = 0;  // how much was read
};
crd_source crd_source_from_memory(crd_memory* memory);

// Why an entry line was not added. Values are never cut to fit: a cut share
// or mount point would mount the wrong thing.
enum class left_out_reason { table_full, share_too_long, mount_point_too_long };

// A share or a mount name as the reader takes it: "\040" stands for a
// blank and "\011" for a tab, as in fstab, since a blank ends a token. A
// backslash before anything else stays itself, so that \\server\share keeps
// its meaning. Writes the result to out, when not nullptr (it may not be
// data), and returns its size, which is at most size.
std::size_t decode_crd_escapes(const char* data, std::size_t size, char* out);

// Why, in words, for messages; without file text.
const char* left_out_text(left_out_reason reason);

// The section a line belongs to.
enum class crd_section : unsigned char { none = 0, mount_cmd = 1, mounts = 2, mounts_user = 4, users = 8 };

// What became of one line (one piece of at most 1023 characters).
enum class line_fate {
    outside,                // no section open: only a header is looked for
    blank,                  // in a section, but without a token
    took_mount_cmd,         // the mount command entry
    added_entry,            // a mount line that added an entry
    left_out,               // a mount line whose entry was not added
    no_mount_name,          // a mount line with one token
    bad_mount_name,         // a mount name that is not a single path component
    found_user,             // the user's line with an acceptable password
    user_without_password,  // the user's line with no second token
    password_not_accepted,  // the user's line whose password has a comma or is longer than 255 bytes
    other_user,             // a [USERS] line of another user
};

struct crd_text {
    const char* data;
    std::size_t size;
};

inline bool text_equals(crd_text t, std::string_view s)
{
    return t.size == s.size() && (t.size == 0 || std::memcmp(t.data, s.data(), t.size) == 0);
}

// The header that opens a section, as written ("[MOUNT-CMD]"), or
// "(no section)".
constexpr const char* section_name(crd_section s)
{
    switch (s) {
    case crd_section::mount_cmd:
        return "[MOUNT-CMD]";
    case crd_section::mounts:
        return "[MOUNTS]";
    case crd_section::mounts_user:
        return "[MOUNTS-USER]";
    case crd_section::users:
        return "[USERS]";
    case crd_section::none:
        break;
    }
    return "(no section)";
}

// The sections a header opens, in the order the reader tests them: a later
// one wins when one line holds several.
inline constexpr crd_section header_sections[] = {crd_section::mount_cmd, crd_section::mounts,
                                                  crd_section::mounts_user, crd_section::users};

// What found lacks of a complete file, in the words given for the mount
// command, a mount line and the user's line, in that order, joined by
// separator; "" when nothing is missing.
struct missing_words {
    const char* mount_cmd;
    const char* mount;
    const char* user;
};
std::string missing_parts(found_flags found, const missing_words& words, const char* separator);

struct crd_line {
    long line_number;
    bool continued;        // a later piece of a line longer than 1023 characters
    crd_text piece;        // as read, with its newline
    crd_text text;         // the piece up to a NUL: what is read
    crd_text first;        // its first two tokens; empty when absent
    crd_text second;
    // On the [MOUNT-CMD] line and mount lines: whether a "-o" token stands
    // where options may be given (the second token of the [MOUNT-CMD] line,
    // the third of a mount line), the list after it, what became of it,
    // and whether any token follows the list (ignored, unless the list
    // ends in names; a carriage return alone is none).
    bool option_flag;
    crd_text option_list;
    option_state options;
    bool tokens_after;
    std::size_t tested;    // how much of text was searched for header texts
    bool header;           // a header text was found there
    crd_section before;
    crd_section after;
    line_fate fate;
    left_out_reason reason;  // when fate is left_out
};

struct crd_observer {
    // line_number counts lines of the file from 1; a long line read in
    // several pieces keeps the number of the line it belongs to.
    void (*left_out)(void* context, long line_number, left_out_reason reason);
    // When set, told of every piece; the reader then takes no shortcuts.
    void (*line)(void* context, const crd_line& line);
    void* context;
    // When set, told of a read error, which ends the reading as the end of
    // the file does; line_number is that of the first line not read whole.
    void (*read_failed)(void* context, long line_number, int error) = nullptr;
};

// For the tests and the fuzz target, which try both: whether the reader
// skips other users' lines with AVX2 where the processor has it (the
// default), or with SSE2 as on every other x86-64 processor.
extern bool crd_reader_avx2;

// Reads the source to its end for user_name and fills table and
// credentials (both are cleared first). Returns the found flags. What it
// read is cleared from its own memory before it returns: the file holds
// every user's password.
found_flags read_crd_file(const crd_source& source, const char* user_name,
                          mount_table& table, user_credentials& credentials,
                          const crd_observer* observer = nullptr);
