// SPDX-License-Identifier: MIT
#include "run/krb5_config.hpp"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "plan/ticket_cache.hpp"
#include "system/io.hpp"
#include "system/proc_text.hpp"
#include "system/unique_fd.hpp"

namespace {

constexpr std::size_t file_max = 1 << 20;
// Includes that include each other end here.
constexpr int depth_max = 8;

// Files already read in one search: includes that name each other, or one
// file many times, are read once.
using seen_files = std::vector<std::pair<dev_t, ino_t>>;

// The text of a regular file not read before, or nullopt. Opened for
// reading only once it is known to be regular: a FIFO or a device named as
// the configuration must neither hold the check nor act.
std::optional<std::string> regular_file_text(const std::string& path, seen_files* seen)
{
    const unique_fd probe(open(path.c_str(), O_PATH | O_CLOEXEC));
    struct stat st;
    if (probe.get() < 0 || fstat(probe.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (std::find(seen->begin(), seen->end(), id) != seen->end())
        return std::nullopt;
    seen->push_back(id);
    const unique_fd fd(open(descriptor_path(probe.get()).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    std::string text;
    if (!read_all(fd.get(), &text, file_max))
        return std::nullopt;
    return text;
}

std::vector<std::string> included_files(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (const dirent* e = readdir(d)) {
        if (krb5_included_name(e->d_name))
            names.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// The first default_ccache_name of path and what it includes, in the
// order the library reads them; *where names its file.
std::optional<std::string> first_value(const std::string& path, int depth, seen_files* seen, bool* read,
                                       std::string* where)
{
    const std::optional<std::string> text = regular_file_text(path, seen);
    if (!text)
        return std::nullopt;
    *read = true;
    for (const krb5_profile_item& item : krb5_profile_items(*text)) {
        if (item.what == krb5_profile_item::value) {
            *where = path;
            return item.text;
        }
        if (depth >= depth_max)
            continue;
        bool inner_read = false;
        std::vector<std::string> files =
            item.what == krb5_profile_item::include_file ? std::vector<std::string>{item.text} : included_files(item.text);
        for (const std::string& f : files) {
            if (std::optional<std::string> v = first_value(f, depth + 1, seen, &inner_read, where))
                return v;
        }
    }
    return std::nullopt;
}

} // namespace

default_ticket_cache find_default_ticket_cache(const char* krb5_config, const std::string& uid,
                                               const std::string& user)
{
    std::string_view list = krb5_config != nullptr ? krb5_config : "/etc/krb5.conf";
    std::string read_files;
    seen_files seen;
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        const std::string path(list.substr(0, colon));
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        if (path.empty())
            continue;
        bool read = false;
        std::string where;
        if (std::optional<std::string> v = first_value(path, 0, &seen, &read, &where))
            return default_ticket_cache{expanded_ticket_cache(*v, uid, user), where, false};
        if (read)
            read_files += (read_files.empty() ? "" : ", ") + path;
    }
    return default_ticket_cache{expanded_ticket_cache(built_in_ticket_cache, uid, user), read_files, true};
}
