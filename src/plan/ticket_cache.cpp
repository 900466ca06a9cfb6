// SPDX-License-Identifier: MIT
#include "plan/ticket_cache.hpp"

#include "crd/escape.hpp"
#include "crd/mount_table.hpp"

#include <string>

namespace {

constexpr std::size_t value_max = TARVIK_PATH_MAX;

// An absolute path whose every component is a name: no "." or "..", which
// would make the checked path another than the one the helper opens.
bool is_plain_absolute(std::string_view path)
{
    if (path.empty() || path[0] != '/')
        return false;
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
    if (value.substr(0, keyring.size() + 1) == keyring + ":")
        return value.size() > keyring.size() + 1 ? ticket_cache_name{nullptr, ticket_cache_form::keyring, {}}
                                                  : refused("names no cache of the keyring");
    if (value == "KCM:" || value == "KCM:" + own)
        return ticket_cache_name{nullptr, ticket_cache_form::kcm, {}};
    if (value.substr(0, 19) == "KEYRING:persistent:" || value.substr(0, 4) == "KCM:")
        return refused("names another user's cache");
    return refused("is not a file, directory, persistent keyring or KCM cache of the user's");
}

const char* ticket_cache_path_problem(const ticket_cache_name& name, const struct stat* st, uid_t uid)
{
    if (name.form != ticket_cache_form::file && name.form != ticket_cache_form::dir)
        return nullptr;
    if (st == nullptr)
        return "names nothing that can be looked up without links";
    if (name.form == ticket_cache_form::file && !S_ISREG(st->st_mode))
        return "does not name a regular file";
    if (name.form == ticket_cache_form::dir && !S_ISDIR(st->st_mode))
        return "does not name a directory";
    if (st->st_uid != uid)
        return "names a cache that is not the user's";
    return nullptr;
}
