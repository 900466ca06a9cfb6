// SPDX-License-Identifier: MIT
#include "plan/ticket_cache.hpp"

#include "crd/escape.hpp"
#include "crd/mount_table.hpp"

#include <string>

namespace {

// Decides which Kerberos credential cache name may be used for a user, and reads such names out of
// krb5.conf text. read_ticket_cache_name sorts a value by prefix into a form, with a path for
// files and directories, or a reason for refusing it; ticket_cache_path_problem then holds that
// form against a stat result. krb5_profile_items collects the configured names and the include
// directives in text order, krb5_included_name picks file names, and expanded_ticket_cache fills
// in the %{} tokens. Nothing here opens a file or keeps state between calls.
constexpr std::size_t value_max = TARVIK_PATH_MAX;

// An absolute path whose every component is a name: no "." or "..", which
// would make the checked path another than the one the helper opens.
bool is_plain_absolute(std::string_view path)
{
    if (path.empty() || path[0] != '/')
        return false;
    // Empty components pass, so "/", "/a//b" and a trailing slash are accepted. "/tmp/../x" gives
    // "", "tmp" and "..", and stops there.
    for (std::size_t p = 0; p < path.size();) {
        std::size_t end = path.find('/', p);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view component = path.substr(p, end - p);
        if (component == "." || component == "..")
            return false;
        p = end + 1;
    }
    return true;
}

// The form is only a filler here: callers must look at the reason, null on success, before they
// use the form or path.
ticket_cache_name refused(const char* why)
{
    return ticket_cache_name{why, ticket_cache_form::file, {}};
}

ticket_cache_name path_cache(ticket_cache_form form, std::string_view path)
{
    if (!is_plain_absolute(path))
        return refused("does not name an absolute path without . or ..");
    return ticket_cache_name{nullptr, form, std::string(path)};
}

} // namespace

ticket_cache_name read_ticket_cache_name(std::string_view value, uid_t uid)
{
    if (value.empty())
        return refused("is empty");
    if (value.size() > value_max)
        return refused("is longer than " TARVIK_WORDS(TARVIK_PATH_MAX) " characters");
    if (holds_control_byte(value))
        return refused("holds a control character");
    const std::string own = std::to_string(uid);
    if (value.substr(0, 5) == "FILE:")
        return path_cache(ticket_cache_form::file, value.substr(5));
    // This must come before the DIR: test, which would match too and leave a path starting with
    // ':', refused as not absolute. The double colon names one cache inside a directory, hence the
    // file form.
    if (value.substr(0, 5) == "DIR::")
        return path_cache(ticket_cache_form::file, value.substr(5));
    if (value.substr(0, 4) == "DIR:")
        return path_cache(ticket_cache_form::dir, value.substr(4));
    if (value[0] == '/')
        return path_cache(ticket_cache_form::file, value);
    // The collection, or one cache in it: klist names the one kinit fills
    // "KEYRING:persistent:UID:UID", and a cache made anew in the
    // collection (kinit of a second principal) is
    // "KEYRING:persistent:UID:krb_ccache_XXXXXXX". Each lies in the user's
    // persistent keyring, which only they can reach.
    const std::string keyring = "KEYRING:persistent:" + own;
    if (value == keyring)
        return ticket_cache_name{nullptr, ticket_cache_form::keyring, {}};
    // The colon after the uid keeps uid 100 from matching "KEYRING:persistent:1000". A value that
    // ends at that colon names nothing and is refused.
    if (value.substr(0, keyring.size() + 1) == keyring + ":")
        return value.size() > keyring.size() + 1 ? ticket_cache_name{nullptr, ticket_cache_form::keyring, {}}
                                                  : refused("names no cache of the keyring");
    if (value == "KCM:" || value == "KCM:" + own)
        return ticket_cache_name{nullptr, ticket_cache_form::kcm, {}};
    // The user's own names have returned by now, so for uid 1000 "KCM:1001" ends here.
    if (value.substr(0, 19) == "KEYRING:persistent:" || value.substr(0, 4) == "KCM:")
        return refused("names another user's cache");
    return refused("is not a file, directory, persistent keyring or KCM cache of the user's");
}

const char* ticket_cache_path_problem(const ticket_cache_name& name, const struct stat* st, uid_t uid)
{
    // Keyring and KCM caches have no path, so st is not looked at for them and may be null.
    if (name.form != ticket_cache_form::file && name.form != ticket_cache_form::dir)
        return nullptr;
    if (st == nullptr)
        return "names nothing that can be looked up without links";
    if (name.form == ticket_cache_form::file && !S_ISREG(st->st_mode))
        return "does not name a regular file";
    if (name.form == ticket_cache_form::dir && !S_ISDIR(st->st_mode))
        return "does not name a directory";
    // The owner must match exactly: even a cache owned by root is refused for another uid.
    if (st->st_uid != uid)
        return "names a cache that is not the user's";
    return nullptr;
}

namespace {

std::string_view trimmed(std::string_view s)
{
    // Cutting '\r' lets files with CRLF line ends parse alike.
    const std::size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// A relation's value: a quoted one loses its quotes and escapes.
std::string relation_value(std::string_view v)
{
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (v.size() < 2 || v.front() != '"' || v.back() != '"')
        return std::string(v);
    std::string out;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
        char c = v[i];
        // A backslash right before the closing quote stays as it is, since taking the next
        // character would copy that quote into the value.
        if (c == '\\' && i + 2 < v.size()) {
            c = v[++i];
            c = c == 'n' ? '\n' : c == 't' ? '\t' : c == 'b' ? '\b' : c;
        }
        out += c;
    }
    return out;
}

} // namespace

std::vector<krb5_profile_item> krb5_profile_items(std::string_view text)
{
    std::vector<krb5_profile_item> items;
    bool libdefaults = false;
    int depth = 0;  // inside a { } subsection of a relation
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        // A last line without a newline is still read, and emptying text then ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // The directives stand at the start of a line.
        if (raw.rfind("includedir", 0) == 0 && (raw.size() == 10 || raw[10] == ' ' || raw[10] == '\t')) {
            items.push_back({krb5_profile_item::include_dir, std::string(trimmed(raw.substr(10)))});
            continue;
        }
        if (raw.rfind("include", 0) == 0 && (raw.size() == 7 || raw[7] == ' ' || raw[7] == '\t')) {
            items.push_back({krb5_profile_item::include_file, std::string(trimmed(raw.substr(7)))});
            continue;
        }
        const std::string_view line = trimmed(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            libdefaults = close != std::string_view::npos && line.substr(1, close - 1) == "libdefaults";
            // A new section forgets any brace left open, so an unclosed subsection cannot hide the
            // relations of later sections.
            depth = 0;
            continue;
        }
        if (line[0] == '}') {
            // Subtracts one only above zero, so a stray '}' cannot make depth negative and hide
            // what follows.
            depth -= depth > 0;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view tag = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        if (value == "{") {
            ++depth;
            continue;
        }
        // Each match is kept, repeated ones too; choosing among them is left to the caller.
        if (libdefaults && depth == 0 && tag == "default_ccache_name")
            items.push_back({krb5_profile_item::value, relation_value(value)});
    }
    return items;
}

bool krb5_included_name(std::string_view name)
{
    // "a.conf" passes and ".a.conf" does not. A bare ".conf" is too short for this test and fails
    // below on its dot, as "a.conf.bak" does.
    if (name.size() > 5 && name.substr(name.size() - 5) == ".conf")
        return name[0] != '.';
    if (name.empty())
        return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    }
    return true;
}

std::string expanded_ticket_cache(std::string_view name, const std::string& uid, const std::string& user)
{
    std::string out;
    while (!name.empty()) {
        const std::size_t at = name.find("%{");
        // Without a "%{", or with one never closed, close is npos and the rest is copied
        // unchanged.
        const std::size_t close = at == std::string_view::npos ? at : name.find('}', at);
        if (close == std::string_view::npos) {
            out += name;
            break;
        }
        out += name.substr(0, at);
        const std::string_view token = name.substr(at + 2, close - at - 2);
        if (token == "uid" || token == "euid")
            out += uid;
        else if (token == "username")
            out += user;
        else if (token == "TEMP")
            out += "/tmp";
        else
            out += name.substr(at, close - at + 1);
        // Goes on after the token, so inserted text is never expanded again. With uid "1000",
        // "FILE:/tmp/krb5cc_%{uid}" becomes "FILE:/tmp/krb5cc_1000"; an unknown token stays as
        // written.
        name = name.substr(close + 1);
    }
    return out;
}
