// SPDX-License-Identifier: MIT
#include "login/session_records.hpp"

#include <algorithm>
#include <charconv>

namespace {

// The carriage return counts as a blank, so a line ending in CR LF leaves no stray byte on its
// last field.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The whole field has to be the number: "12x" stops at the x and is refused, as is a value out of
// range. That "12x" still leaves 12 in *value, so a caller uses it only on true.
template <typename number>
bool read_number(std::string_view field, number* value)
{
    if (field.empty())
        return false;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), *value);
    return error == std::errc() && end == field.data() + field.size();
}

// The next blank-separated field of text from pos.
std::string_view next_field(std::string_view text, std::size_t* pos)
{
    while (*pos < text.size() && is_blank(text[*pos]))
        ++*pos;
    std::size_t start = *pos;
    while (*pos < text.size() && !is_blank(text[*pos]))
        ++*pos;
    // At the end of the text this is empty, which callers take as no field left.
    return text.substr(start, *pos - start);
}

// The next line of text from pos, without its newline; the last may have
// none.
std::string_view next_line(std::string_view text, std::size_t* pos)
{
    std::size_t end = text.find('\n', *pos);
    // Without a final newline, pos ends one past the size ("ab" leaves 3), so callers loop while
    // pos is less than the size; another call would make substr throw.
    if (end == std::string_view::npos)
        end = text.size();
    std::string_view line = text.substr(*pos, end - *pos);
    *pos = end + 1;
    return line;
}

} // namespace

bool service_is_listed(std::string_view list, std::string_view service)
{
    for (std::size_t pos = 0; pos < list.size();) {
        std::string_view line = next_line(list, &pos);
        // With no "#", find gives npos and the whole line stays; "cron#x" still names cron.
        line = line.substr(0, line.find('#'));
        std::size_t at = 0;
        for (std::string_view name = next_field(line, &at); !name.empty(); name = next_field(line, &at)) {
            if (name == service)
                return true;
        }
    }
    return false;
}

bool is_session_token(std::string_view token)
{
    if (token.size() != 32)
        return false;
    for (char c : token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

std::vector<session_record> parse_session_records(std::string_view text)
{
    std::vector<session_record> records;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::string_view line = next_line(text, &pos);
        std::size_t at = 0;
        // Declarators are initialised left to right, so the fields come off the line in order.
        std::string_view pid = next_field(line, &at), start = next_field(line, &at);
        std::string_view ns = next_field(line, &at), token = next_field(line, &at);
        session_record r{0, 0, 0, std::string(token)};
        // A short line leaves its last fields empty, which these checks refuse; a fifth field
        // refuses the line too.
        if (read_number(pid, &r.pid) && r.pid > 0 && read_number(start, &r.start_time) &&
            read_number(ns, &r.mount_namespace) && is_session_token(token) && next_field(line, &at).empty())
            records.push_back(std::move(r));
    }
    return records;
}

std::string format_session_records(const std::vector<session_record>& records)
{
    std::string text;
    for (const session_record& r : records) {
        text += std::to_string(r.pid) + ' ' + std::to_string(r.start_time) + ' ' +
                std::to_string(r.mount_namespace) + ' ' + r.token + '\n';
    }
    return text;
}

// The pid is not compared here: stat has to be that of record.pid.
bool is_live_session(const process_stat& stat, const session_record& record)
{
    return stat.parsed && stat.state != 'Z' && stat.state != 'X' && stat.start_time == record.start_time;
}

namespace {

bool none_in(const std::vector<session_record>& records, std::uint64_t here)
{
    for (const session_record& r : records) {
        if (r.mount_namespace == here)
            return false;
    }
    return true;
}

// An index past the end of live counts as dead.
bool is_live_at(const std::vector<bool>& live, std::size_t i)
{
    return i < live.size() && live[i];
}

} // namespace

own_event_decision decide_own_event(const std::vector<session_record>& records, const std::vector<bool>& live,
                                    std::uint64_t here, bool open, const session_record& session)
{
    own_event_decision d{{}, false};
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].mount_namespace != here || is_live_at(live, i))
            d.records.push_back(records[i]);
    }
    if (open) {
        if (is_session_token(session.token))
            d.records.push_back(session);
    } else {
        // The token alone decides, so a closing session goes even while its process is live.
        std::erase_if(d.records, [&](const session_record& r) { return r.token == session.token; });
    }
    // Judged after the removal: closing the only live record here, beside a dead one, leaves none
    // and runs tarvik.
    d.run_tarvik = open || none_in(d.records, here);
    return d;
}

// The same condition leads decide_heal to look at in_use, so the two must change together; when
// this is false, in_use may be empty.
bool heal_needs_namespaces(const std::vector<session_record>& records, const std::vector<bool>& live,
                           std::uint64_t here)
{
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].mount_namespace != here && !is_live_at(live, i))
            return true;
    }
    return false;
}

heal_decision decide_heal(const std::vector<session_record>& records, const std::vector<bool>& live,
                          std::uint64_t here, const std::vector<std::uint64_t>& in_use)
{
    heal_decision d{{}, false, false};
    bool dropped_here = false;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const session_record& r = records[i];
        if (is_live_at(live, i)) {
            d.kept.push_back(r);
        } else if (r.mount_namespace == here) {
            dropped_here = true;
        } else if (std::find(in_use.begin(), in_use.end(), r.mount_namespace) != in_use.end()) {
            // Only a heal there can unmount its shares.
            d.kept.push_back(r);
        }
    }
    // Records are only left out, never altered or added, so the sizes tell.
    d.changed = d.kept.size() != records.size();
    // With here 5, a dead record of 5 alone gives true; a second, live one of 5 gives false, as
    // does having had no record of 5.
    d.unmount = dropped_here && none_in(d.kept, here);
    return d;
}
