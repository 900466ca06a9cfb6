// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the reader as a crd-file and checks what must hold
// for every file. The input's first line is the user name, the rest the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "crd/crd_file.hpp"
#include "run/caller.hpp"

#include "fuzz_invariant.hpp"

namespace {

struct outcome {
    found_flags flags;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string user, password;
    std::vector<std::pair<long, int>> left_out;
    // "-o LIST": the file-wide list's state and text, and each entry's.
    int file_options_state = 0;
    std::string file_options;
    std::vector<std::pair<int, std::string>> entry_options;
    // Whether a token follows a given list: the file-wide one, each entry's.
    bool file_options_followed = false;
    std::vector<bool> entry_options_followed;
    bool operator==(const outcome&) const = default;
};

// The context is the outcome being filled. The reason is kept as an int so that it compares with
// what reference_read records.
void note_left_out(void* context, long line, left_out_reason reason)
{
    static_cast<outcome*>(context)->left_out.emplace_back(line, static_cast<int>(reason));
}


// True when a NUL lies inside the field's own size, so reading it as a C string cannot run past
// its end.
bool field_ends(const char* field, std::size_t size)
{
    return std::memchr(field, '\0', size) != nullptr;
}

// What the line observer saw, checked as it comes.
struct observed {
    outcome* o;
    // The section in force after the last report; the next report must start from it.
    crd_section state;
    long last_line;
    // Reports of added entries, compared with the table's entries once the read is over.
    std::size_t added;
};

void note_line(void* context, const crd_line& l)
{
    auto* seen = static_cast<observed*>(context);
    check(l.before == seen->state, "each line starts in the section the one before left");
    // Equal numbers are allowed because a line longer than 1023 bytes arrives as several pieces
    // under one number.
    check(l.line_number >= seen->last_line, "lines in file order");
    check(l.piece.size >= 1 && l.piece.size <= 1023 && l.text.size <= l.piece.size &&
              l.tested <= l.text.size,
          "piece, text and tested text nest");
    if (l.fate == line_fate::left_out)
        note_left_out(seen->o, l.line_number, l.reason);
    seen->added += l.fate == line_fate::added_entry;
    seen->state = l.after;
    seen->last_line = l.line_number;
}

outcome parse(const std::uint8_t* data, std::size_t size, const char* user, std::size_t chunk,
              bool observe = false)
{
    crd_memory m{reinterpret_cast<const char*>(data), size, chunk};
    crd_source source = crd_source_from_memory(&m);
    outcome o{};
    observed seen{&o, crd_section::none, 0, 0};
    crd_observer observer{note_left_out, nullptr, &o};
    if (observe)
        // Left-out lines then come from the line reports: both must agree.
        observer = crd_observer{nullptr, note_line, &seen};
    mount_table table;
    user_credentials credentials;
    o.flags = read_crd_file(source, user, table, credentials, &observer);

    check(table.count >= 0 && table.count <= MAX_MOUNTS, "entry count within the table");
    check(field_ends(credentials.user, sizeof credentials.user) &&
              field_ends(credentials.password, sizeof credentials.password),
          "credentials fit their fields");
    for (int i = 0; i < table.count; ++i) {
        const mount_entry& e = table.entries[i];
        check(field_ends(e.share, sizeof e.share) && field_ends(e.mount_point, sizeof e.mount_point) &&
                  field_ends(e.options, sizeof e.options),
              "entry fits its fields");
        o.entries.emplace_back(e.share, e.mount_point);
        o.entry_options.emplace_back(static_cast<int>(e.options_state), e.options);
        o.entry_options_followed.push_back(e.options_followed);
        check(e.options_state == option_state::given || !e.options_followed, "only a given list is followed");
        check(e.options_followed || !e.audience_after, "an audience after the list is text after it");
        check(e.options_state == option_state::given || e.options[0] == '\0', "only given options hold a list");
    }
    o.user = credentials.user;
    o.password = credentials.password;
    check(field_ends(table.file_options, sizeof table.file_options), "file-wide options fit their field");
    o.file_options_state = static_cast<int>(table.file_options_state);
    o.file_options = table.file_options;
    o.file_options_followed = table.file_options_followed;
    if (observe)
        check(seen.added == o.entries.size(), "every entry added was reported");
    return o;
}

// The format read the plain way, a line at a time, as the oracle for the
// reader's block scanning and fast paths.
outcome reference_read(const std::uint8_t* data, std::size_t size, const std::string& user)
{
    enum { none = 0, mount_cmd = 1, mounts = 2, mounts_user = 4, users = 8 };
    static const std::pair<const char*, int> headers[] = {
        {"[MOUNT-CMD]", mount_cmd}, {"[MOUNTS]", mounts}, {"[MOUNTS-USER]", mounts_user}, {"[USERS]", users}};
    auto separator = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    // fstab's two escapes in a share or a mount name, left to right; any
    // other backslash stays.
    auto unescaped = [](const std::string& t) {
        std::string out;
        for (std::size_t i = 0; i < t.size();) {
            if (t.compare(i, 4, "\\040") == 0) {
                out += ' ';
                i += 4;
            } else if (t.compare(i, 4, "\\011") == 0) {
                out += '\t';
                i += 4;
            } else {
                out += t[i++];
            }
        }
        return out;
    };
    outcome o{};
    int state = none;
    long line = 1;
    for (std::size_t pos = 0; pos < size;) {
        std::size_t n = 0;
        while (n < 1023 && pos + n < size && data[pos + n] != '\n')
            ++n;
        if (n < 1023 && pos + n < size)
            ++n;  // the newline
        std::string piece(reinterpret_cast<const char*>(data + pos), n);
        pos += n;
        std::string text = piece.substr(0, piece.find('\0'));

        std::vector<std::string> tokens;
        std::vector<std::size_t> ends;
        for (std::size_t i = 0; i < text.size() && tokens.size() < 6;) {
            while (i < text.size() && separator(text[i]))
                ++i;
            std::size_t b = i;
            while (i < text.size() && !separator(text[i]))
                ++i;
            if (i > b) {
                tokens.push_back(text.substr(b, i - b));
                ends.push_back(i);
            }
        }
        std::size_t first_end = ends.empty() ? 0 : ends[0];
        // "-o LIST" at token flag_at; a list or "-o" that runs to a cut in
        // the text (a full piece without its newline, or a NUL), or a "-o"
        // with nothing after it before such a cut, is cut.
        auto options_at = [&](std::size_t flag_at, std::string* list) {
            if (tokens.size() <= flag_at || tokens[flag_at] != "-o")
                return 0;
            bool cut = text.size() < piece.size() || (piece.size() == 1023 && piece.back() != '\n');
            bool has_list = tokens.size() > flag_at + 1;
            std::size_t end = has_list ? ends[flag_at + 1] : ends[flag_at];
            if (cut && (end == text.size() || !has_list))
                return 2;
            if (!has_list)
                return 0;
            *list = tokens[flag_at + 1];
            return 1;
        };
        // A token after the list at list_at; a carriage return alone is none.
        auto followed = [&](std::size_t list_at) {
            std::size_t next = list_at + 1;
            if (tokens.size() > next && tokens[next] == "\r")
                ++next;
            return tokens.size() > next;
        };

        std::string tested;
        if (state == none) {
            tested = text;
        } else if (!tokens.empty()) {
            tested = text.substr(0, first_end);
            if (state == mount_cmd) {
                o.flags |= have_mount_cmd;
                state = none;
                std::string list;
                if (int options = options_at(1, &list)) {
                    o.file_options_state = options;
                    o.file_options = list;
                    o.file_options_followed = options == 1 && followed(2);
                }
            } else if (state == mounts || state == mounts_user) {
                const std::string name = tokens.size() > 1 ? unescaped(tokens[1]) : "";
                if (!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos) {
                    std::string share = unescaped(tokens[0]) + (state == mounts_user ? user : "");
                    std::string point = "/home/" + user + "/" + name;
                    if (o.entries.size() >= MAX_MOUNTS)
                        o.left_out.emplace_back(line, static_cast<int>(left_out_reason::table_full));
                    else if (share.size() > 1023)
                        o.left_out.emplace_back(line, static_cast<int>(left_out_reason::share_too_long));
                    else if (point.size() > 1023)
                        o.left_out.emplace_back(line, static_cast<int>(left_out_reason::mount_point_too_long));
                    else {
                        o.entries.emplace_back(share, point);
                        std::string list;
                        int options = options_at(2, &list);
                        o.entry_options.emplace_back(options, list);
                        o.entry_options_followed.push_back(options == 1 && followed(3));
                        o.flags |= have_mount;
                    }
                }
            } else if (state == users && tokens[0] == user && user.size() <= 63) {
                o.user = user;
                if (tokens.size() > 1 && tokens[1].size() <= 255 && tokens[1].find(',') == std::string::npos) {
                    o.password = tokens[1];
                    o.flags |= have_user;
                    state = none;
                }
            }
        }
        for (const auto& [header, header_state] : headers)
            if (tested.find(header) != std::string::npos)
                state = header_state;
        if (piece.back() == '\n')
            ++line;
    }
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const void* nl = std::memchr(data, '\n', size < 64 ? size : 64);
    std::size_t name_size = nl ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nl) - data) : 0;
    std::string user(reinterpret_cast<const char*>(data), name_size);
    // The reader is only ever given a name the caller check let through.
    if (user.find('\0') != std::string::npos || check_caller("crd", user.c_str(), 0) != caller_status::ok)
        user = "alice";
    const std::uint8_t* file = data + (nl ? name_size + 1 : 0);
    std::size_t file_size = size - (nl ? name_size + 1 : 0);

    outcome o = parse(file, file_size, user.c_str(), 65536);

    check((o.flags & ~found_complete) == 0, "only the flags 1, 2 and 8");
    check(((o.flags & have_mount) != 0) == !o.entries.empty(), "have_mount exactly when an entry was added");
    const std::string prefix = "/home/" + user + "/";
    for (const auto& [share, mount_point] : o.entries) {
        check(!share.empty() && share.size() <= 1023, "share length");
        // A token, whose escapes may have made blanks and tabs, never a
        // newline; with the user name appended in [MOUNTS-USER].
        check(share.find('\n') == std::string::npos, "share holds no newline");
        check(mount_point.size() <= 1023 && mount_point.compare(0, prefix.size(), prefix) == 0,
              "mount point below /home/<user>/");
        std::string name = mount_point.substr(prefix.size());
        check(!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos,
              "mount name is a single path component");
        check(name.find('\n') == std::string::npos, "mount name holds no newline");
    }
    if (o.flags & have_user) {
        check(o.user == user, "user equals the user name");
        check(!o.password.empty() && o.password.size() <= 255, "password length");
        check(o.password.find_first_of(", \t\n") == std::string::npos, "password is one token without a comma");
    }
    long last_line = 0;
    for (const auto& [line, reason] : o.left_out) {
        check(line >= 1 && line >= last_line, "left-out lines in file order");
        last_line = line;
    }

    check(o == reference_read(file, file_size, user), "result equals the plain line-at-a-time reading");

    // The pieces, and so the result, must not depend on how the bytes
    // arrive: this catches faults at the block boundaries.
    // Both skippers of other users' lines, AVX2's and that of processors
    // without it, at every read size: each stops at the buffer's end.
    std::size_t odd_chunk = 1 + (size * 131u) % 1500u;
    for (bool avx2 : {true, false}) {
        crd_reader_avx2 = avx2;
        for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1023}, std::size_t{1024}, odd_chunk,
                                  std::size_t{65536}})
            check(parse(file, file_size, user.c_str(), chunk) == o,
                  avx2 ? "result independent of read sizes" : "result independent of the processor's vector width");
    }
    crd_reader_avx2 = true;
    check(parse(file, file_size, user.c_str(), 4096, true) == o, "an observer changes no result");
    return 0;
}
