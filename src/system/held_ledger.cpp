// SPDX-License-Identifier: MIT
#include "system/held_ledger.hpp"

#include <charconv>
#include <unistd.h>

#include "system/io.hpp"

namespace {

// Turns a user's ledgers into text and back, and keeps that text in an open file. Each ledger is a
// head line, then namespace, user, types and newest lines, one mount line per ID and a closing
// "end"; ledgers follow one another directly. Reading accepts the whole text or nothing, and the
// caller's vector is replaced only on success.
constexpr std::string_view ledger_head = "tarvik held mounts 1\n";
// A user holds some ten mounts; a file larger than this was written by no
// run of ours.
constexpr std::size_t ledger_most = 64 * 1024;

// The next line of text without its newline; false at its end or when the
// last line has none.
bool next_line(std::string_view* text, std::string_view* line)
{
    const std::size_t end = text->find('\n');
    if (end == std::string_view::npos)
        return false;
    *line = text->substr(0, end);
    text->remove_prefix(end + 1);
    return true;
}

// "key value" with value a number written as to_chars writes it.
template <typename number>
bool number_after(std::string_view line, std::string_view key, number* value)
{
    if (line.substr(0, key.size()) != key || line.size() <= key.size() || line[key.size()] != ' ')
        return false;
    // An empty value puts first on the line's newline, still inside the text, so it can be read;
    // from_chars then finds no digits and fails.
    const char* first = line.data() + key.size() + 1;
    const char* last = line.data() + line.size();
    if (*first == '0' && last - first > 1)
        return false;
    const auto [end, error] = std::from_chars(first, last, *value);
    // Refuses a number too large for its type and anything after it: "12x" stops at the x.
    return error == std::errc() && end == last;
}

void format_held_ledger(const held_ledger& ledger, std::string* out)
{
    std::string& text = *out;
    text += ledger_head;
    text += "namespace " + std::to_string(ledger.namespace_id) + "\n";
    text += "user " + std::to_string(ledger.uid) + "\n";
    // The types run to the end of their line, spaces included, so they must hold no newline.
    text += "types " + ledger.types + "\n";
    text += "newest " + std::to_string(ledger.newest) + "\n";
    for (std::uint64_t id : ledger.ids)
        text += "mount " + std::to_string(id) + "\n";
    text += "end\n";
}

// One ledger from the start of text, which is left after it.
bool parse_held_ledger(std::string_view* whole, held_ledger* ledger)
{
    std::string_view& text = *whole;
    if (text.substr(0, ledger_head.size()) != ledger_head)
        return false;
    text.remove_prefix(ledger_head.size());
    held_ledger read;
    std::string_view line;
    if (!next_line(&text, &line) || !number_after(line, "namespace", &read.namespace_id) ||
        !next_line(&text, &line) || !number_after(line, "user", &read.uid) || !next_line(&text, &line) ||
        line.substr(0, 6) != "types ")
        return false;
    read.types = std::string(line.substr(6));
    if (!next_line(&text, &line) || !number_after(line, "newest", &read.newest))
        return false;
    for (;;) {
        if (!next_line(&text, &line))
            return false;
        // Without this line the ledger was cut short, even if the lines before it are whole.
        if (line == "end")
            break;
        std::uint64_t id = 0;
        if (!number_after(line, "mount", &id))
            return false;
        read.ids.push_back(id);
    }
    *ledger = std::move(read);
    return true;
}

} // namespace

std::string format_held_ledgers(const std::vector<held_ledger>& ledgers)
{
    std::string text;
    for (const held_ledger& ledger : ledgers)
        format_held_ledger(ledger, &text);
    return text;
}

bool parse_held_ledgers(std::string_view text, std::vector<held_ledger>* ledgers)
{
    std::vector<held_ledger> read;
    while (!text.empty()) {
        held_ledger ledger;
        // A ninth ledger refuses the whole text; the count is checked before it is parsed.
        if (read.size() == held_ledgers_kept || !parse_held_ledger(&text, &ledger))
            return false;
        read.push_back(std::move(ledger));
    }
    if (read.empty())
        return false;
    *ledgers = std::move(read);
    return true;
}

bool read_held_ledgers(int fd, std::vector<held_ledger>* ledgers)
{
    std::string text;
    // One byte more than the limit is asked for, so that 65536 bytes pass and a longer file shows
    // as 65537 and is refused.
    if (lseek(fd, 0, SEEK_SET) != 0 || !read_all(fd, &text, ledger_most + 1) || text.size() > ledger_most)
        return false;
    return parse_held_ledgers(text, ledgers);
}

bool write_held_ledgers(int fd, const std::vector<held_ledger>& ledgers)
{
    // Emptying leaves the offset where it was: without the seek, the text could start after a gap
    // of zero bytes.
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
        return false;
    if (write_all(fd, format_held_ledgers(ledgers)) != 0) {
        (void)!ftruncate(fd, 0);
        return false;
    }
    return true;
}
