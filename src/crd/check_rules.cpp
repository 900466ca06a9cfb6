// SPDX-License-Identifier: MIT
#include "crd/check_rules.hpp"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "crd/entry_rules.hpp"
#include "crd/escape.hpp"
#include "crd/mount_options.hpp"
#include "crd/user_name.hpp"

namespace {

// A newline is not counted as a blank: callers that must stop at one or step over it test for it
// themselves.
bool blank(char c)
{
    return c == ' ' || c == '\t';
}

bool is_mount_section(crd_section s)
{
    return s == crd_section::mounts || s == crd_section::mounts_user;
}

// A CIFS share is named //server/share, or \\\\server\\share.
bool is_cifs_share(crd_text share)
{
    // The leading :: is needed: a plain call would find only this function, which hides the global
    // one and takes no string_view.
    return ::is_cifs_share(std::string_view(share.data, share.size));
}

// A share or a mount name as the reader takes it.
std::string decoded(crd_text t)
{
    // The buffer gets the undecoded length, which is enough because decoding only shortens, and is
    // then cut to the length the decoder returns. "a\040b" goes in as six characters and comes out
    // as three.
    std::string s(t.size, '\0');
    s.resize(decode_crd_escapes(t.data, t.size, s.data()));
    return s;
}

// Whether the line holds a token after its second one.
bool has_third_token(const crd_line& l)
{
    // Without a second token there is no place to start looking from, and no third token either.
    if (l.second.size == 0)
        return false;
    const char* p = l.second.data + l.second.size;
    const char* end = l.text.data + l.text.size;
    while (p < end && (blank(*p) || *p == '\n'))
        ++p;
    return p < end;
}

// The line's third token; empty when there is none. A carriage return
// alone is none: CR LF line ends have their own warning.
crd_text third_token(const crd_line& l)
{
    if (l.second.size == 0)
        return crd_text{nullptr, 0};
    // The search starts right behind the second token. The result points into the line's own text,
    // so it lives no longer than that text; at the end of the line its size is 0, which is what
    // callers test.
    const char* p = l.second.data + l.second.size;
    const char* end = l.text.data + l.text.size;
    while (p < end && (blank(*p) || *p == '\n'))
        ++p;
    const char* start = p;
    while (p < end && !blank(*p) && *p != '\n')
        ++p;
    if (p - start == 1 && *start == '\r')
        return crd_text{nullptr, 0};
    return crd_text{start, static_cast<std::size_t>(p - start)};
}

// The headers' names without their brackets, from the reader's own texts.
const std::vector<std::string>& header_names()
{
    // Built on the first call and kept for the whole run, so near_header may hand out pointers
    // into these strings. "[USERS]" has 7 characters, and the 5 from index 1 give "USERS".
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (crd_section section : header_sections) {
            std::string_view header = section_name(section);
            v.emplace_back(header.substr(1, header.size() - 2));
        }
        return v;
    }();
    return names;
}

// One candidate for a header. open and close tell which brackets were found; both are false only
// for the bare word that check_header_texts adds itself.
struct header_text {
    std::size_t begin, end;  // in the line's text, brackets included
    std::string content;     // between the brackets
    bool open, close;
};

// Bracketed words, and words with one bracket, in text[0, size).
std::vector<header_text> bracketed_words(const char* t, std::size_t size)
{
    // Two passes: the first goes forward from each "[", the second goes back from each "]" that
    // the first did not pair. closes_used keeps a paired bracket from being reported twice. The
    // results are therefore not in the order of the text.
    std::vector<header_text> found;
    std::vector<bool> closes_used(size, false);
    for (std::size_t i = 0; i < size; ++i) {
        if (t[i] != '[')
            continue;
        // "[ USERS ]": a close bracket not far on, with no "[" before it.
        std::size_t j = i + 1;
        // The limit allows at most 24 characters between the brackets. For "[ USERS ]" at 0, j
        // stops at 8, the content is " USERS " with its blanks, and the end is 9.
        while (j < size && j - i <= 24 && t[j] != ']' && t[j] != '[' && t[j] != '\n')
            ++j;
        if (j < size && t[j] == ']') {
            found.push_back(header_text{i, j + 1, std::string(t + i + 1, j - i - 1), true, true});
            closes_used[j] = true;
            continue;
        }
        // No partner was found, so the search starts over and takes just the word behind the
        // bracket: "[USERS jane" gives "USERS".
        j = i + 1;
        while (j < size && !blank(t[j]) && t[j] != '\n' && t[j] != '[' && t[j] != ']')
            ++j;
        found.push_back(header_text{i, j, std::string(t + i + 1, j - i - 1), true, false});
    }
    for (std::size_t j = 0; j < size; ++j) {
        if (t[j] != ']' || closes_used[j])
            continue;
        // Walks back to the start of the word before a lone "]": "USERS]" gives "USERS" with close
        // set and open not.
        std::size_t i = j;
        while (i > 0 && !blank(t[i - 1]) && t[i - 1] != '[' && t[i - 1] != ']')
            --i;
        found.push_back(header_text{i, j + 1, std::string(t + i, j - i), false, true});
    }
    return found;
}

// Brings a word to the form of the header names for comparison: " users " becomes "USERS". Only
// ASCII letters are raised, by arithmetic, so the locale has no say.
std::string normalised(const std::string& s)
{
    std::string out;
    for (char c : s) {
        // A zero-width space or the like, pasted into a header, is unseen.
        auto byte = static_cast<unsigned char>(c);
        if (blank(c) || byte >= 0x80 || is_control_byte(byte))
            continue;
        out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

// Tells whether normalised() dropped something that the reader of a warning could not see on the
// screen, which decides the reason the warning gives.
bool has_unseen(const std::string& s)
{
    return std::any_of(s.begin(), s.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte >= 0x80 || is_control_byte(byte);
    });
}

// The header that a word nearly is, or nullptr.
const char* near_header(const std::string& content, std::size_t max_distance)
{
    std::string n = normalised(content);
    // Very short words are close to too much: "USE" is only two edits away from "USERS".
    if (n.size() < 4)
        return nullptr;
    const char* best = nullptr;
    // Starting one above the limit means that only a distance within the limit can win. The strict
    // comparison below keeps the first of two equally near names.
    std::size_t best_distance = max_distance + 1;
    for (const std::string& name : header_names()) {
        std::size_t d = edit_distance(n, name);
        if (d < best_distance) {
            best = name.c_str();
            best_distance = d;
        }
    }
    return best;
}

// What the checks of one line share: the state kept for the whole file, the line, and the verdict
// being filled. It holds references only, so it must not outlive the check_line call that makes
// it.
struct line_context {
    check_rules& rules;
    const crd_line& l;
    line_verdict& verdict;

    void warn(std::string text, std::string note = "")
    {
        verdict.diagnostics.push_back(diagnostic{l.line_number, std::move(text), std::move(note)});
    }
    void older_versions(std::string text, std::string note)
    {
        // The final true sets this diagnostic apart from those of warn(): it is about a difference
        // between versions of tarvik, not about a mistake in the line.
        verdict.diagnostics.push_back(diagnostic{l.line_number, std::move(text), std::move(note), true});
    }
};

bool begins_with_bom(const crd_line& l)
{
    return l.line_number == 1 && !l.continued && l.text.size >= 3 && std::memcmp(l.text.data, "\xef\xbb\xbf", 3) == 0;
}

// Looks for headers that were misspelt, joined to other text or put where they do not count.
// Besides warning, it updates rules.hiding, which check_line copies into the verdicts of the lines
// that follow.
void check_header_texts(line_context& c)
{
    const crd_line& l = c.l;
    const char* t = l.text.data;
    // Of the line's text, only its first token may be shown: the rest of a
    // [USERS] line is a password, also when the section was not recognised.
    std::size_t first_end = l.first.size > 0 ? static_cast<std::size_t>(l.first.data - t) + l.first.size : 0;
    bool users_missed = false;

    // A [USERS] line holds a password after its first token: near misses
    // are looked for in the rest of other lines only.
    std::size_t searched = l.before == crd_section::users ? l.tested : l.text.size;
    std::vector<header_text> words = bracketed_words(t, searched);
    // "USERS" alone on a line, without brackets: a user's line after it
    // would be read as a mount line. Not in [USERS], where it is a name.
    std::string first(l.first.data, l.first.size);
    // [MOUNT-CMD] is left out as well, since a lone word there is that section's own entry. The
    // offsets are worked out from the end of the first token, so that this word can be treated
    // like the bracketed ones.
    if (l.before != crd_section::users && l.before != crd_section::mount_cmd && !first.empty() &&
        l.second.size == 0 && !l.continued && first.find_first_of("[]") == std::string::npos)
        words.push_back(header_text{first_end - first.size(), first_end, first, false, false});
    for (const header_text& h : words) {
        const char* name = nullptr;
        for (const std::string& n : header_names()) {
            // An exact name needs both brackets and the exact case; everything else goes on to the
            // near misses below.
            if (h.open && h.close && h.content == n)
                name = n.c_str();
        }
        if (name != nullptr) {
            // Past the first token of a section line: see below.
            if (h.end > l.tested)
                continue;
            // A byte order mark takes the first three bytes, so a header at offset 3 directly
            // behind it is not called joined: the mark has its own warning.
            bool after_bom = begins_with_bom(l) && h.begin == 3;
            bool joined_left = h.begin > 0 && !blank(t[h.begin - 1]) && !after_bom;
            // A carriage return after the header is let pass here, because CR LF line ends are
            // counted for the whole file.
            bool joined_right = h.end < l.text.size && !blank(t[h.end]) && t[h.end] != '\n' && t[h.end] != '\r';
            if (joined_left || joined_right)
                c.warn(std::string("header text [") + name + "] joined to other characters is recognised all the same",
                       "put the header alone on its own line");
            continue;
        }
        // A bracket is already a sign that a header was meant, so two edits are allowed with one
        // and only one edit without. "[USRES]" is two edits from USERS and is reported; a bare
        // "USRES" is not.
        const char* meant = near_header(h.content, h.open || h.close ? 2 : 1);
        if (meant == nullptr)
            continue;
        // The order matters, as each reason is tested only when those before it failed. "[users]"
        // is another case, "[ USERS ]" has blanks inside, and "[USER]" matches in no form and so
        // is misspelt.
        const char* why = !h.open && !h.close                         ? "brackets missing"
                          : !h.open || !h.close                       ? "a bracket missing"
                          : strcasecmp(h.content.c_str(), meant) == 0 ? "written in another case"
                          : normalised(h.content) == meant && has_unseen(h.content)
                              ? "invisible or non-ASCII characters inside the brackets"
                          : normalised(h.content) == meant ? "blanks inside the brackets"
                                                                      : "misspelt";
        // A later piece of a long line may begin inside a password.
        std::string written = "text after the first token";
        if (h.begin < first_end && !l.continued) {
            written = "\"";
            written += escape_text(t + h.begin, h.end - h.begin);
            written += "\"";
        }
        c.warn(written + " is not a header (" + why + "): did you mean [" + meant + "]?",
               std::string("headers are recognised only as written: [") + meant + "]");
        users_missed = users_missed || std::strcmp(meant, "USERS") == 0;
    }

    // Exact header texts that the reader does not search for: inside a
    // section only the first token is. Of a [USERS] line, only what follows
    // the password: that a password holds "[MOUNTS]" is its text too.
    std::size_t rest = l.tested;
    if (l.before == crd_section::users && l.second.size > 0)
        rest = static_cast<std::size_t>(l.second.data - t) + l.second.size;
    for (const std::string& name : header_names()) {
        std::string header = "[" + name + "]";
        // memmem takes lengths, as the line's text is a slice and not a terminated string. The
        // size test comes first so that the subtraction cannot wrap.
        if (rest < l.text.size && memmem(t + rest, l.text.size - rest, header.data(), header.size()) != nullptr) {
            c.warn("header text " + header + " after the first token is not recognised inside a section",
                   "put the header alone on its own line");
            users_missed = users_missed || name == "USERS";
        }
    }
    // A recognised header ends the hiding, and a [USERS] header that seems to have been missed
    // starts it. When one line does both, the second assignment wins and the following lines are
    // hidden.
    if (l.header)
        c.rules.hiding = false;
    if (users_missed)
        c.rules.hiding = true;
}

// The "-o LIST" of the [MOUNT-CMD] line or of a mount line: older versions
// of tarvik ignored it, and its options may be refused.
void check_options(line_context& c)
{
    const crd_line& l = c.l;
    bool file_wide = l.fate == line_fate::took_mount_cmd;
    // Nothing is said about options when the second token may be a password, because the messages
    // quote the list. check_line must therefore have settled second_hidden before it calls this.
    if (!l.option_flag || (!file_wide && l.fate != line_fate::added_entry) || c.verdict.second_hidden)
        return;
    const char* skipped = file_wide ? "tarvik skips every entry of the file" : "tarvik skips this entry";
    // Only a line that really brings a list replaces an earlier one. A bare "-o" neither gets this
    // warning nor becomes the line that later warnings name.
    if (file_wide && c.rules.file_options_line != 0 && l.options != option_state::none)
        c.warn("options of this [MOUNT-CMD] line replace those of line " + std::to_string(c.rules.file_options_line),
               "keep one [MOUNT-CMD] line");
    if (file_wide && l.options != option_state::none)
        c.rules.file_options_line = l.line_number;
    // A cut list is not looked into further: its last item may be incomplete, and the entry is
    // skipped anyway.
    if (l.options == option_state::cut) {
        c.warn(std::string("option list cut by a line longer than " TARVIK_WORDS(TARVIK_PATH_MAX)
                           " characters or a NUL: ") +
                   skipped,
               "shorten the line");
        return;
    }
    if (l.options == option_state::none) {
        c.warn("\"-o\" without a list gives no options", "write the options right after it: -o vers=3.0,domain=EXAMPLE");
        return;
    }
    std::string list = escape_text(l.option_list.data, l.option_list.size);
    c.older_versions(std::string(file_wide ? "options \"" + list + "\" count for every entry of the file"
                                           : "options \"" + list + "\" count for this entry") +
                         ": older versions of tarvik ignored this text",
                     "an older tarvik mounts without them");
    std::string_view given(l.option_list.data, l.option_list.size);
    // Every refused item, not only the first that stops tarvik's parser.
    std::vector<option_error> refused = refused_items(given, c.rules.administrators);
    for (const option_error& error : refused)
        c.warn(option_error_text(error) + ": " + skipped,
               error.fault == option_fault::administrators_only
                   ? "only the configured crd-file and those in the configured directory may give it"
                   : "");
    // The list is parsed as a whole only when no item was refused, so the SMB 1 warning is given
    // just for options that would take effect.
    option_set set;
    option_error error;
    if (refused.empty() && parse_option_list(given, c.rules.administrators, &set, &error) &&
        holds_item(set, "vers=1.0"))
        c.warn("vers=1.0 mounts with SMB 1, which is insecure and deprecated", "use vers=3.0 or later");
    option_error cut_off;
    // What follows the list is judged from the gravest case to the mildest. An audience outside
    // the list and a name cut at a blank both make tarvik skip the entry; other text is merely
    // ignored. In "-o x-tarvik.groups=Domain Users" the list ends after "Domain".
    const char* list_end = l.option_list.data + l.option_list.size;
    const std::string_view after(list_end, static_cast<std::size_t>(l.text.data + l.text.size - list_end));
    if (l.tokens_after && names_an_audience(after))
        c.warn(option_error_text(option_error{option_fault::audience_outside, "", nullptr}) + ": " + skipped,
               "give every option in the one list, separated by commas");
    else if (l.tokens_after && names_cut_off(given, &cut_off))
        c.warn(option_error_text(cut_off) + ": " + skipped,
               "write a blank in a name as \\040: x-tarvik.groups=Domain\\040Users");
    else if (l.tokens_after)
        c.warn("text after the option list is ignored", "give every option in the one list, separated by commas");
    // Their names are read with the escapes of a mount name now.
    for (std::size_t pos = 0; pos <= given.size();) {
        // Without a further comma the end of the list is used, so the last item is seen too. For
        // "ro,vers=3.0", 11 characters long, pos goes 0, 3, 12, and 12 ends the loop.
        std::size_t comma = std::min(given.find(',', pos), given.size());
        std::string_view item = given.substr(pos, comma - pos);
        if ((item.starts_with("x-tarvik.users=") || item.starts_with("x-tarvik.groups=")) &&
            (item.find("\\040") != std::string_view::npos || item.find("\\011") != std::string_view::npos)) {
            c.older_versions("names of " + std::string(item.substr(0, item.find('=') + 1)) +
                                 " hold \"\\040\" or \"\\011\", now read as a blank or a tab: older versions of "
                                 "tarvik read the four characters as written",
                             "an older tarvik mounts the entry for other users or groups");
        }
        pos = comma + 1;
    }
}

// Checks a line inside [USERS] without ever quoting its password. check_line calls it only when
// the line has a first token.
void check_users_line(line_context& c)
{
    const crd_line& l = c.l;
    check_rules& r = c.rules;
    // A header that ends the section is no user's line.
    if (l.continued || l.header)
        return;
    // The shortened name is used in all messages, since the first token may have a password stuck
    // to it.
    std::string name = shown_user_name(l.first);
    if (l.second.size > 0) {
        // A comma is reported before the length, so a password with both faults gets one warning.
        // Only a password that passes both tests sets any_user_line, which missing_for_everyone
        // reads at the end.
        bool comma = std::memchr(l.second.data, ',', l.second.size) != nullptr;
        std::string passed_over = "tarvik passes this line over: " + name +
                                  " is not found unless a later line of theirs has an acceptable password";
        if (comma)
            c.warn("password with a comma is not accepted", passed_over);
        else if (l.second.size >= password_field_size)
            c.warn("password longer than " TARVIK_WORDS(TARVIK_PASSWORD_MAX) " bytes is not accepted", passed_over);
        else
            r.any_user_line = true;
        // Reaching a field size is already too long for that field. This range therefore holds the
        // passwords that fit the present field but not the smaller one of older versions.
        if (!comma && l.second.size >= credential_field_size && l.second.size < password_field_size)
            c.older_versions("password of " + std::to_string(l.second.size) +
                                 " bytes: older versions of tarvik accepted at most 63 and passed this line over",
                             "an older tarvik takes a later line of " + name + " instead");
        if (has_third_token(l))
            c.warn("[USERS] line of " + name + " holds more than two tokens: only the first word after the name is "
                                               "the password",
                   "a password cannot hold a blank or a tab");
    } else {
        // A carriage return is taken off first, or every lone name in a CR LF file would get the
        // warning below. If nothing is left, token[0] is the string's terminating zero and the
        // search finds no odd character, so there is no warning.
        std::string token(l.first.data, l.first.size);
        if (!token.empty() && token.back() == '\r')
            token.pop_back();
        bool comment = token[0] == '#' || token[0] == ';';
        // "jane:secret" is caught by its colon. The warning does not quote the token, because it
        // may hold the password. A lone "#" word is left out, as check_line has already warned of
        // it.
        if (!comment && token.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-$@") !=
                            std::string::npos)
            c.warn("[USERS] line of one token holds a character that is neither a letter nor a digit, such as a "
                   "colon or a no-break space: it is read as a user name without a password",
                   "separate the user name and the password by a blank");
    }
    // Repeats are collected only when no single user was asked for; for one user, check_line
    // itself compares the lines.
    if (r.user.empty()) {
        std::string whole(l.first.data, l.first.size);
        // emplace leaves an existing entry alone, so a third line of the same user still names the
        // first one. The key is the whole token, not the shortened name, so that two names cut to
        // the same text are not taken for one user.
        auto [at, inserted] = r.users_seen.emplace(whole, l.line_number);
        if (!inserted)
            c.warn("user " + name + " is listed again (first on line " + std::to_string(at->second) +
                       "): tarvik stops at the first of their lines with an acceptable password",
                   "keep one line per user");
    }
}

} // namespace

// The number of single characters to insert, delete or replace to turn a into b, as in the
// Levenshtein distance. One row is enough: after round i, row[j] is the distance from the first i
// characters of a to the first j of b. "USER" and "USERS" give 1, and an empty a gives the length
// of b.
std::size_t edit_distance(const std::string& a, const std::string& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old value is saved before it is overwritten: it is the diagonal neighbour for
            // the next j.
            std::size_t above = row[j];
            std::size_t replace = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[j] = std::min(std::min(row[j] + 1, row[j - 1] + 1), replace);
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string shown_user_name(crd_text first)
{
    std::size_t n = 0;
    // Only the leading run of user name characters is shown and anything behind it becomes
    // "(...)", so that a password joined to the name by some other character does not appear.
    while (n < first.size && is_user_name_char(static_cast<unsigned char>(first.data[n])))
        ++n;
    if (n == first.size)
        return std::string(first.data, n);
    return std::string(first.data, n) + "(...)";
}

// Judges one piece of text as the reader delivered it, and must be called in file order, because
// rules carries what earlier lines showed. Header texts come first, then the mount line, whose
// result decides whether the second token is hidden, then options, and last the lines of users.
line_verdict check_line(check_rules& rules, const crd_line& l)
{
    // The hiding state is copied before this line's headers are looked at, so a missed [USERS]
    // header affects the lines after it and not its own.
    line_verdict verdict{{}, rules.hiding};
    line_context c{rules, l, verdict};

    // A very long line arrives in several pieces with one line number; remembering that number
    // limits the warning to one.
    if (l.continued && rules.long_line_warned != l.line_number) {
        c.warn("line longer than " TARVIK_WORDS(TARVIK_PATH_MAX) " characters is read as several lines");
        rules.long_line_warned = l.line_number;
    }
    // Once per line that ends in CR LF: the warning is one for the file.
    std::size_t end = l.text.size;
    // Only a piece that ends in a newline is counted, so a long line counts once, at its last
    // piece. check_end turns the count into a single diagnostic.
    bool line_end = end > 0 && l.text.data[end - 1] == '\n';
    if (line_end)
        --end;
    if (line_end && end > 0 && l.text.data[end - 1] == '\r') {
        if (rules.carriage_returns++ == 0)
            rules.first_carriage_return = l.line_number;
    }
    if (begins_with_bom(l))
        c.warn("the file begins with a UTF-8 byte order mark (bytes EF BB BF)",
               "tarvik reads it as text; remove it with: sed -i '1s/^\\xEF\\xBB\\xBF//' " + shell_quoted(rules.file.c_str()));
    check_header_texts(c);

    // A later piece of a long line may begin with "#" by chance and is not taken for an attempted
    // comment.
    bool comment = l.first.size > 0 && (l.first.data[0] == '#' || l.first.data[0] == ';') && !l.continued;
    std::string sign = comment ? std::string("\"") + l.first.data[0] + "\"" : "";
    const char* no_comments = "the format has no comments: remove the line";
    if (comment && l.before == crd_section::mount_cmd)
        c.warn("line beginning with " + sign + " is no comment: it is taken as the mount command entry", no_comments);
    // With one token only, the line is not a mount line, so there is nothing to warn of.
    if (comment && is_mount_section(l.before) && l.second.size > 0)
        c.warn("line beginning with " + sign + " is no comment: it is read as a mount line", no_comments);
    if (comment && l.before == crd_section::none && l.header && l.after != crd_section::none)
        c.warn("line beginning with " + sign + " is no comment: its header text opens " + section_name(l.after),
               no_comments);
    if (comment && l.before == crd_section::users)
        c.warn("line beginning with " + sign + " is no comment: it is read as a user's line", no_comments);

    bool mount_line = is_mount_section(l.before) && l.second.size > 0;
    if (mount_line) {
        // A mount line has a second token and therefore a first one, so the index cannot wrap
        // below zero.
        char last = l.first.data[l.first.size - 1];
        // With the user jane, "//srv/home" would become "//srv/homejane", whereas "//srv/home/"
        // gives her own directory.
        if (l.before == crd_section::mounts_user && last != '/' && last != '\\')
            c.warn("share does not end in \"/\" or \"\\\": the user name is appended directly");
        // As the reader takes them: with their escapes decoded.
        const std::string share = decoded(l.first);
        const char* problem = share_problem(share.c_str());
        if (problem != nullptr)
            c.warn(std::string(problem) + ": tarvik skips it");
        // Carriage returns have their warning for the whole file.
        std::string name = decoded(l.second);
        while (!name.empty() && name.back() == '\r')
            name.pop_back();
        if (const char* name_problem = mount_name_problem(name.c_str()))
            c.warn(std::string(name_problem) + ": tarvik skips it");
        // When the share is exactly the name of the user asked for, this is surely a line meant
        // for [USERS], and its second token is a password.
        if (!rules.user.empty() && text_equals(l.first, rules.user)) {
            c.warn("line of user " + escape_text(rules.user.c_str()) + " is read as a mount line of " +
                       section_name(l.before),
                   "its password is shown as (hidden); the [USERS] header before it was not recognised");
            verdict.second_hidden = true;
        } else if (!is_cifs_share(l.first)) {
            // Most likely a [USERS] line whose header is missing or
            // misspelt: its "mount name" is a password.
            if (problem == nullptr && !l.continued)
                c.warn(std::string("share does not begin with \"//\" or \"\\\\\": it is no CIFS share, "
                                   "perhaps a user's line read as a mount line of ") +
                           section_name(l.before),
                       "its mount name is shown as (hidden); check the [USERS] header before it");
            // Hidden whether or not the warning above was given: a later piece of a long line, or
            // a share with another problem, may hold a password just the same.
            verdict.second_hidden = true;
        }
        // Of a mount name that may be a password, not even this is told.
        bool share_escaped = share.size() < l.first.size;
        // Decoding shortens a text only where it held an escape, so comparing the lengths is
        // enough: one "\040" makes it three characters shorter.
        bool name_escaped = !verdict.second_hidden && decoded(l.second).size() < l.second.size;
        if (share_escaped || name_escaped)
            c.older_versions(std::string(share_escaped && name_escaped ? "share and mount name hold"
                               : share_escaped              ? "share holds"
                                                            : "mount name holds") +
                       " \"\\040\" or \"\\011\", now read as a blank or a tab: older versions of tarvik read the "
                       "four characters as written",
                   "an older tarvik mounts another share, or on another directory");
    }
    // "//fs01/Project Files projects" mounts //fs01/Project on Files: a
    // blank ends the share, and the rest is passed over in silence.
    if (mount_line && !verdict.second_hidden && !l.continued && !l.option_flag && third_token(l).size > 0) {
        std::string name(l.second.data, l.second.size);
        while (!name.empty() && name.back() == '\r')
            name.pop_back();
        c.warn("text after the mount name is ignored: the line mounts " + escape_text(l.first.data, l.first.size) +
                   (l.before == crd_section::mounts_user ? " followed by the user name" : "") + " on \"" +
                   escape_text(name.data(), name.size()) + "\"",
               "a blank in a share or mount name is written \\040 (//server/Project\\040Files); options go only in "
               "\"-o LIST\" right after the mount name");
    }
    // The helper and its options are tarvik's own, whatever the line says.
    if (l.fate == line_fate::took_mount_cmd && l.second.size > 0 && !l.option_flag)
        c.warn("[MOUNT-CMD] line's text after its first token is ignored: tarvik takes options from this line only "
               "as \"-o LIST\" right after the first token",
               "tarvik starts its own helper; remove the rest of the line");
    // Must stay behind the mount line checks, which set second_hidden.
    check_options(c);
    if (l.fate == line_fate::bad_mount_name)
        c.warn("mount name is not a single path component: the line adds nothing");
    if (l.fate == line_fate::left_out)
        c.warn(std::string("entry left out: ") + left_out_text(l.reason));
    if (l.before == crd_section::users && l.first.size > 0)
        check_users_line(c);

    if (l.fate == line_fate::found_user) {
        // A later [USERS] section is read again, and its line wins.
        if (rules.user_found_line != 0)
            c.warn("line of user " + escape_text(rules.user.c_str()) + " in a later [USERS] section replaces line " +
                       std::to_string(rules.user_found_line) + ": tarvik takes this one",
                   "keep one line per user");
        // Stored after the comparison above, so that the warning names the earlier line. Later
        // lines of this user then refer to this one.
        rules.user_found_line = l.line_number;
    }
    else if (!rules.user.empty() && l.before == crd_section::none && rules.user_found_line != 0 &&
             !l.continued && text_equals(l.first, rules.user))
        c.warn("later line of user " + escape_text(rules.user.c_str()) + " is never read: tarvik takes line " +
                   std::to_string(rules.user_found_line),
               "keep one line per user");
    return verdict;
}

// To be called once, after the last line. All carriage returns together give one diagnostic,
// placed at the first line that had one; a file without them gives an empty list.
std::vector<diagnostic> check_end(check_rules& rules)
{
    std::vector<diagnostic> out;
    if (rules.carriage_returns > 0) {
        long n = rules.carriage_returns;
        out.push_back(diagnostic{rules.first_carriage_return,
                                 std::to_string(n) + (n == 1 ? " line ends" : " lines end") +
                                     " in a carriage return (CR LF line ends): the last token of each, a password "
                                     "or a mount name, ends with it",
                                 "remove them with: sed -i 's/\\r$//' " + shell_quoted(rules.file.c_str())});
    }
    return out;
}

std::string missing_for_everyone(found_flags found, const check_rules& rules)
{
    // No single user is meant here, so the reader's own have_user flag is replaced by whether some
    // [USERS] line had an acceptable password. If none had, the third text is listed even when
    // found carries the flag.
    found_flags any_user = rules.any_user_line ? have_user : 0;
    return missing_parts((found & ~have_user) | any_user,
                         {missing_mount_cmd, missing_mount, "no [USERS] line with an acceptable password"}, "; ");
}

std::string missing_for_every_login(found_flags found)
{
    // have_user is always set, so the third part never counts as missing and its empty text is not
    // used. What remains are the parts whose lack stops every login alike.
    return missing_parts(found | have_user, {missing_mount_cmd, missing_mount, ""}, "; ");
}
