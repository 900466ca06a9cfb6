// SPDX-License-Identifier: MIT
#include "crd/mount_options.hpp"

#include <cstring>

#include "crd/crd_file.hpp"
#include "crd/escape.hpp"

namespace {

enum class value_kind {
    flag,        // no value
    choice,      // one of choices
    domain,      // [A-Za-z0-9._-], 1 to 63 characters
    octal_mode,  // octal up to 0777
    bounded,     // a decimal integer from low to high
    io_size,     // a multiple of 4096 from low to high
    name_list,   // names separated by ":", each 1 to 255 bytes
    absolute_path,  // "/...", nothing a terminal acts on, no ".." component
};

struct option_rule {
    const char* name;
    int slot;
    value_kind kind;
    // A server of the user's could hang every root process that touches
    // the mount (tarvik's own unmount at logout included), or the kernel
    // would load a module of the file's choosing.
    bool administrators_only;
    const char* const* choices;  // null-terminated, for choice
    long low, high;              // for bounded
    const char* values;          // what it takes, in words
};

constexpr const char* vers_choices[] = {"1.0", "2.0", "2.1", "3", "3.0", "3.02", "3.1.1", "default", nullptr};
// krb5 and krb5i mount with the user's own ticket: cifs.upcall takes the
// cache as the user that tarvik forces with cruid=, never as root.
constexpr const char* sec_choices[] = {"ntlmssp", "ntlmsspi", "krb5", "krb5i", nullptr};
constexpr const char* cache_choices[] = {"strict", "none", "loose", nullptr};
constexpr char name_list_values[] =
    "names separated by \":\", each of 1 to 255 bytes, without \"=\" or a control character (\\040 for a blank)";
constexpr const char* port_choices[] = {"139", "445", nullptr};
constexpr const char* iocharset_choices[] = {"utf8",   "iso8859-1", "iso8859-2", "iso8859-5", "iso8859-15", "cp437",
                                             "cp850",  "cp852",     "cp866",     "cp1250",    "cp1251",     "koi8-r",
                                             nullptr};

// Only these pass. Everything else is refused, among them what tarvik
// forces (uid, gid, forceuid, forcegid, cruid, nosuid, nodev and their
// opposites suid, dev, exec, setuids), identities and secrets (user,
// username, pass, password, password2), backupuid,
// backupgid, multiuser, noperm and prefixpath. Also nosetuids: the kernel
// reads it the wrong way round (fs_context.c sets setuids from the
// negation), so that it turns on what setuids does; not giving it is the
// default it names.
constexpr option_rule rules[] = {
    {"vers", 0, value_kind::choice, false, vers_choices, 0, 0, "1.0, 2.0, 2.1, 3, 3.0, 3.02, 3.1.1 or default"},
    {"domain", 1, value_kind::domain, false, nullptr, 0, 0, "at most 63 letters, digits, \".\", \"_\" and \"-\""},
    {"sec", 2, value_kind::choice, false, sec_choices, 0, 0, "ntlmssp, ntlmsspi, krb5 or krb5i"},
    {"seal", 3, value_kind::flag, false, nullptr, 0, 0, "no value"},
    {"file_mode", 4, value_kind::octal_mode, false, nullptr, 0, 0, "octal up to 0777"},
    {"dir_mode", 5, value_kind::octal_mode, false, nullptr, 0, 0, "octal up to 0777"},
    {"cache", 6, value_kind::choice, false, cache_choices, 0, 0, "strict, none or loose"},
    {"noserverino", 7, value_kind::flag, false, nullptr, 0, 0, "no value"},
    {"serverino", 7, value_kind::flag, false, nullptr, 0, 0, "no value"},
    {"nobrl", 8, value_kind::flag, false, nullptr, 0, 0, "no value"},
    {"mfsymlinks", 9, value_kind::flag, false, nullptr, 0, 0, "no value"},
    {"nounix", 10, value_kind::flag, false, nullptr, 0, 0, "no value"},
    {"soft", 11, value_kind::flag, false, nullptr, 0, 0, "no value"},
    {"hard", 11, value_kind::flag, true, nullptr, 0, 0, "no value"},
    {"actimeo", 12, value_kind::bounded, true, nullptr, 0, 3600, "a whole number of seconds from 0 to 3600"},
    {"echo_interval", 13, value_kind::bounded, true, nullptr, 1, 600, "a whole number of seconds from 1 to 600"},
    {"iocharset", 14, value_kind::choice, true, iocharset_choices, 0, 0,
     "utf8, iso8859-1, iso8859-2, iso8859-5, iso8859-15, cp437, cp850, cp852, cp866, cp1250, cp1251 or koi8-r"},
    // mount.cifs turns these three into the mount flags MS_RDONLY and
    // MS_NOEXEC: they only take rights away, or leave the default.
    {"ro", 15, value_kind::flag, false, nullptr, 0, 0, "no value"},
    {"rw", 15, value_kind::flag, false, nullptr, 0, 0, "no value"},
    {"noexec", 16, value_kind::flag, false, nullptr, 0, 0, "no value"},
    {"mapposix", 17, value_kind::flag, false, nullptr, 0, 0, "no value"},
    {"nomapposix", 17, value_kind::flag, false, nullptr, 0, 0, "no value"},
    {"nocase", 18, value_kind::flag, false, nullptr, 0, 0, "no value"},
    {"port", 19, value_kind::choice, false, port_choices, 0, 0, "139 or 445"},
    // The kernel rounds a size down to whole pages and never asks for more
    // than the server offers.
    {"rsize", 20, value_kind::io_size, false, nullptr, 4096, 8388608,
     "a multiple of 4096 bytes from 4096 to 8388608"},
    {"wsize", 21, value_kind::io_size, false, nullptr, 4096, 8388608,
     "a multiple of 4096 bytes from 4096 to 8388608"},
    // How long closed files stay open on the server, as actimeo is how
    // long answers are kept: the administrator's.
    {"closetimeo", 22, value_kind::bounded, true, nullptr, 0, 3600, "a whole number of seconds from 0 to 3600"},
    // A service account's name, password and domain, which mount.cifs
    // reads from the file: the administrator's, since the file is read as
    // root (and checked before each mount, see credentials_file.hpp).
    {"credentials", 23, value_kind::absolute_path, true, nullptr, 0, 0,
     "an absolute path without a \"..\" component or a control character"},
    // tarvik's own, as x-systemd.* are systemd's in fstab: whom the entry
    // is for. Never passed on.
    {"x-tarvik.users", own_slot_first, value_kind::name_list, false, nullptr, 0, 0, name_list_values},
    {"x-tarvik.groups", own_slot_first + 1, value_kind::name_list, false, nullptr, 0, 0, name_list_values},
};

static_assert(own_slot_first == 24 && option_slot_count == 26,
              "one slot per option; hard and soft, ro and rw, serverino and noserverino, mapposix and nomapposix "
              "sharing one each; tarvik's own last");

const option_rule* find_rule(std::string_view name)
{
    for (const option_rule& r : rules) {
        if (name == r.name)
            return &r;
    }
    return nullptr;
}

// Calls take(name) for each ":"-separated name of a name list, with its
// escapes decoded as in a mount name, until take returns true; returns
// whether one did.
template <typename take_fn>
bool any_listed_name(std::string_view names, take_fn take)
{
    std::string name;
    for (std::size_t pos = 0;;) {
        std::size_t colon = names.find(':', pos);
        std::string_view written = names.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
        name.resize(written.size());
        name.resize(decode_crd_escapes(written.data(), written.size(), name.data()));
        if (take(std::string_view(name)))
            return true;
        if (colon == std::string_view::npos)
            return false;
        pos = colon + 1;
    }
}

bool is_domain_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

bool value_fits(const option_rule& rule, bool has_value, std::string_view value)
{
    if (rule.kind == value_kind::flag)
        return !has_value;
    if (!has_value || value.empty())
        return false;
    switch (rule.kind) {
    case value_kind::flag:
        break;
    case value_kind::choice:
        for (const char* const* c = rule.choices; *c != nullptr; ++c) {
            if (value == *c)
                return true;
        }
        return false;
    case value_kind::domain:
        if (value.size() > 63)
            return false;
        for (char c : value) {
            if (!is_domain_char(c))
                return false;
        }
        return true;
    case value_kind::octal_mode: {
        if (value.size() > 4)
            return false;
        unsigned mode = 0;
        for (char c : value) {
            if (c < '0' || c > '7')
                return false;
            mode = mode * 8 + static_cast<unsigned>(c - '0');
        }
        return mode <= 0777;
    }
    case value_kind::name_list:
        // An empty name would match no one; a control character could not
        // be shown.
        return !any_listed_name(value, [](std::string_view name) {
            return name.empty() || name.size() > 255 || name.find('=') != std::string_view::npos ||
                   holds_control_byte(name);
        });
    case value_kind::absolute_path: {
        if (value[0] != '/' || !is_terminal_safe(value.data(), value.size()))
            return false;
        for (std::size_t pos = 0; pos != std::string_view::npos;) {
            std::size_t slash = value.find('/', pos + 1);
            if (value.substr(pos + 1, slash == std::string_view::npos ? std::string_view::npos : slash - pos - 1) ==
                "..")
                return false;
            pos = slash;
        }
        return true;
    }
    case value_kind::bounded:
    case value_kind::io_size: {
        // Enough digits for the largest bound, so that n cannot overflow.
        if (value.size() > (rule.kind == value_kind::io_size ? 7u : 6u))
            return false;
        long n = 0;
        for (char c : value) {
            if (c < '0' || c > '9')
                return false;
            n = n * 10 + (c - '0');
        }
        return n >= rule.low && n <= rule.high && (rule.kind != value_kind::io_size || n % 4096 == 0);
    }
    }
    return false;
}

// The name as messages show it: escaped, and no longer than a name on the
// list could be.
std::string shown_name(std::string_view name)
{
    constexpr std::size_t shown_max = 32;
    std::string s = escape_text(name.data(), name.size() < shown_max ? name.size() : shown_max);
    if (name.size() > shown_max)
        s += "...";
    return s;
}

bool refuse(option_error* error, option_fault fault, std::string_view name, const char* values = nullptr)
{
    error->fault = fault;
    error->name = shown_name(name);
    error->values = values;
    return false;
}

// Why one non-empty item is refused on its own, before any slot is
// counted: not on the list, the administrator's only, or a value not of
// its type. option_fault::none, with its rule, when it passes.
option_fault item_fault(std::string_view item, bool administrators, std::string_view* name, const option_rule** rule)
{
    std::size_t equals = item.find('=');
    *name = item.substr(0, equals);
    bool has_value = equals != std::string_view::npos;
    std::string_view value = has_value ? item.substr(equals + 1) : std::string_view();
    *rule = find_rule(*name);
    if (*rule == nullptr)
        return option_fault::not_allowed;
    if ((*rule)->administrators_only && !administrators)
        return option_fault::administrators_only;
    if (!value_fits(**rule, has_value, value))
        return option_fault::bad_value;
    return option_fault::none;
}

} // namespace

bool parse_option_list(std::string_view list, bool administrators, option_set* set, option_error* error)
{
    *error = option_error{};
    option_set seen;
    for (std::size_t pos = 0;;) {
        std::size_t comma = list.find(',', pos);
        std::string_view item = list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        // The kernel reads ",," as a comma inside the value before it, and
        // an empty item ends its parsing: the uid=, gid=, cruid= and pass=
        // that mount.cifs appends would be lost.
        if (item.empty())
            return refuse(error, option_fault::empty_item, "");
        std::string_view name;
        const option_rule* rule = nullptr;
        option_fault fault = item_fault(item, administrators, &name, &rule);
        if (fault != option_fault::none)
            return refuse(error, fault, name, fault == option_fault::bad_value ? rule->values : nullptr);
        if (seen.set[rule->slot])
            return refuse(error, option_fault::named_twice, name);
        seen.set[rule->slot] = true;
        seen.item[rule->slot] = std::string(item);
        if (comma == std::string_view::npos)
            break;
        pos = comma + 1;
    }
    override_options(set, seen);
    return true;
}

std::vector<option_error> refused_items(std::string_view list, bool administrators)
{
    std::vector<option_error> refused;
    auto add = [&refused](option_fault fault, std::string_view name, const char* values) {
        option_error e;
        refuse(&e, fault, name, values);
        for (const option_error& r : refused) {
            if (r.fault == e.fault && r.name == e.name)
                return;
        }
        refused.push_back(std::move(e));
    };
    bool taken[option_slot_count] = {};
    for (std::size_t pos = 0;;) {
        std::size_t comma = list.find(',', pos);
        std::string_view item = list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        std::string_view name;
        const option_rule* rule = nullptr;
        option_fault fault = item.empty() ? option_fault::empty_item : item_fault(item, administrators, &name, &rule);
        // A refused item takes no slot: only what tarvik would keep can be
        // named twice.
        if (fault == option_fault::none && taken[rule->slot])
            fault = option_fault::named_twice;
        if (fault == option_fault::none)
            taken[rule->slot] = true;
        else
            add(fault, name, fault == option_fault::bad_value ? rule->values : nullptr);
        if (comma == std::string_view::npos)
            break;
        pos = comma + 1;
    }
    return refused;
}

bool names_cut_off(std::string_view list, option_error* error)
{
    std::size_t comma = list.rfind(',');
    std::string_view last = list.substr(comma == std::string_view::npos ? 0 : comma + 1);
    std::string_view name = last.substr(0, last.find('='));
    const option_rule* rule = find_rule(name);
    if (rule == nullptr || rule->kind != value_kind::name_list)
        return false;
    refuse(error, option_fault::names_cut_off, name);
    return true;
}

void override_options(option_set* base, const option_set& over)
{
    for (int i = 0; i < option_slot_count; ++i) {
        if (over.set[i]) {
            base->set[i] = true;
            base->item[i] = over.item[i];
        }
    }
}

bool holds_item(const option_set& set, std::string_view item)
{
    for (int i = 0; i < option_slot_count; ++i) {
        if (set.set[i] && set.item[i] == item)
            return true;
    }
    return false;
}

std::string joined_options(const option_set& set)
{
    std::string s;
    for (int i = 0; i < own_slot_first; ++i) {
        if (!set.set[i])
            continue;
        if (!s.empty())
            s += ',';
        s += set.item[i];
    }
    return s;
}

namespace {

// Whether the ":"-separated names of item (past its "=") hold name.
bool names(const std::string& item, std::string_view name)
{
    return any_listed_name(std::string_view(item).substr(item.find('=') + 1),
                           [name](std::string_view listed) { return listed == name; });
}

} // namespace

std::string_view credentials_path(const option_set& set)
{
    constexpr int slot = 23;
    return set.set[slot] ? std::string_view(set.item[slot]).substr(sizeof "credentials=" - 1) : std::string_view();
}

bool names_groups(const option_set& set)
{
    return set.set[own_slot_first + 1];
}

std::vector<std::string> group_names(const option_set& set)
{
    std::vector<std::string> found;
    if (names_groups(set)) {
        const std::string& item = set.item[own_slot_first + 1];
        any_listed_name(std::string_view(item).substr(item.find('=') + 1), [&found](std::string_view name) {
            found.emplace_back(name);
            return false;
        });
    }
    return found;
}

bool options_admit(const option_set& set, std::string_view user, const std::vector<std::string>* user_groups)
{
    if (set.set[own_slot_first] && !names(set.item[own_slot_first], user))
        return false;
    if (!names_groups(set))
        return true;
    if (user_groups == nullptr)
        return false;
    for (const std::string& group : *user_groups) {
        if (names(set.item[own_slot_first + 1], group))
            return true;
    }
    return false;
}

bool selects_ticket(const option_set& set)
{
    return holds_item(set, "sec=krb5") || holds_item(set, "sec=krb5i");
}

bool entry_option_set(const mount_table& table, const mount_entry& entry, bool administrators, option_set* set,
                      option_error* error)
{
    *error = option_error{};
    *set = option_set{};
    const struct {
        option_state state;
        const char* list;
        bool followed;
    } lists[] = {{table.file_options_state, table.file_options, table.file_options_followed},
                 {entry.options_state, entry.options, entry.options_followed}};
    for (const auto& l : lists) {
        if (l.state == option_state::cut) {
            error->fault = option_fault::cut;
            return false;
        }
        if (l.state == option_state::given &&
            (!parse_option_list(l.list, administrators, set, error) || (l.followed && names_cut_off(l.list, error))))
            return false;
    }
    return true;
}

bool entry_options(const mount_table& table, const mount_entry& entry, bool administrators, std::string* joined,
                   option_error* error)
{
    joined->clear();
    option_set set;
    if (!entry_option_set(table, entry, administrators, &set, error))
        return false;
    *joined = joined_options(set);
    return true;
}

std::string option_error_text(const option_error& error)
{
    const std::string option = "option \"" + error.name + "\"";
    switch (error.fault) {
    case option_fault::none:
        break;
    case option_fault::empty_item:
        return "an empty item in an option list";
    case option_fault::not_allowed:
        return option + " is not allowed";
    case option_fault::administrators_only:
        return option + " is allowed only in the administrator's crd-file";
    case option_fault::bad_value:
        return option + " takes " + (error.values != nullptr ? error.values : "another value");
    case option_fault::named_twice:
        return option + " named twice in one list";
    case option_fault::cut:
        return "an option list cut by a line longer than " TARVIK_WORDS(TARVIK_PATH_MAX) " characters or a NUL";
    case option_fault::names_cut_off:
        return "text follows " + option + ": a blank ends the list; in a name it is written \\040";
    }
    return "";
}
