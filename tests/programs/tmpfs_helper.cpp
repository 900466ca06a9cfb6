// SPDX-License-Identifier: MIT
// Stand-in for the CIFS mount helper that really mounts: a tmpfs on "." (the
// checked mount point tarvik runs it in), with the flags and the owner that
// its "-o," argument asks for, so that a test can see what a login got.
//   tmpfs_helper SHARE . -o,user=NAME[,OPTION...][,uid=N][,gid=N][,forceuid]
//       [,forcegid][,cruid=N][,nosuid][,nodev]
// The CIFS options a crd-file may give are checked for their shape, then
// ignored: they mean nothing to a tmpfs.
// A share whose name ends in "/slow" stands for a server that answers late:
// the helper writes its pid to /home/.tarvik-test/slow.pid and waits 6 s;
// one ending in "/late" writes its pid to /home/.tarvik-test/late.pid and
// waits 3 s: longer than a test login waits for it, less than that and a
// test close's wait for the lock together; one ending in "/brief" waits
// half a second.
// The ticket cache and passwords it is given are appended, a line each, to
// /home/.tarvik-test/krb5ccname, passwd and passwd_fd_text.
// Anything else is refused loudly, so that a change in what tarvik passes
// cannot go unnoticed.
// Each run also appends one line to /home/.tarvik-test/helper-secrets: the
// share, then "PASSWD=" and the hex of that variable or "-", then
// "PASSWD_FD=" and the hex of what that descriptor held, or "-", then
// "ARGS=" and the hex of the arguments, blank-separated: what the login
// tests compare with the password typed. A share ending in "/refuse"
// stands for a server that refuses the password, one ending in "/nokey"
// for a ticket share of a user without a ticket. One ending in "/moved" is
// moved, once mounted, to a new directory below /home/.tarvik-test: as by a
// user who renames the mount point away (from a namespace of their own,
// where it is no mount point) and makes it again before the run looks.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

#include "fixtures/hex.hpp"

namespace {

bool all_digits(const std::string& s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// The crd-file options, by the shape of their values: enough to catch an
// option that should never reach a helper.
bool is_cifs_option(const std::string& item)
{
    static const char* const flags[] = {"seal", "noserverino", "nobrl", "mfsymlinks", "nounix", "soft", "hard"};
    for (const char* f : flags) {
        if (item == f)
            return true;
    }
    static const struct {
        const char* name;
        const char* characters;
    } valued[] = {
        {"vers=", "0123456789.defaultu"},
        {"domain=", "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-"},
        {"sec=", "ntlmspikrb5"},
        {"file_mode=", "01234567"},
        {"dir_mode=", "01234567"},
        {"cache=", "strictnoelas"},
        {"actimeo=", "0123456789"},
        {"echo_interval=", "0123456789"},
        {"iocharset=", "utf8isocpkr-0123456789"},
    };
    for (const auto& v : valued) {
        std::size_t n = std::strlen(v.name);
        if (item.compare(0, n, v.name) == 0)
            return item.size() > n && item.find_first_not_of(v.characters, n) == std::string::npos;
    }
    return false;
}

int refuse(const std::string& what)
{
    std::fprintf(stderr, "tmpfs_helper: refused %s\n", what.c_str());
    return 2;
}

} // namespace

// What the helper was given as a password, recorded for the tests, byte
// for byte: fd_text is what PASSWD_FD held, or nullptr without one.
void record_secrets(int argc, char** argv, const std::string* fd_text)
{
    std::string line = argv[1];
    const char* passwd = std::getenv("PASSWD");
    line += passwd != nullptr ? " PASSWD=" + hex(passwd) : std::string(" PASSWD=-");
    line += fd_text != nullptr ? " PASSWD_FD=" + hex(*fd_text) : std::string(" PASSWD_FD=-");
    std::string args;
    for (int i = 1; i < argc; ++i)
        args += std::string(i > 1 ? " " : "") + argv[i];
    line += " ARGS=" + hex(args);
    if (FILE* f = std::fopen("/home/.tarvik-test/helper-secrets", "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

int main(int argc, char** argv)
{
    if (argc != 4)
        return refuse("a call with " + std::to_string(argc - 1) + " arguments, not 3");
    if (std::strcmp(argv[2], ".") != 0)
        return refuse("mount point " + std::string(argv[2]) + ", not \".\"");
    std::string options = argv[3];
    if (options.rfind("-o,", 0) != 0)
        return refuse("option argument " + options);

    unsigned long flags = 0;
    std::string data = "mode=755";
    bool user_named = false;
    std::size_t pos = 3;
    while (pos <= options.size()) {
        std::size_t comma = options.find(',', pos);
        std::string item = options.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? options.size() + 1 : comma + 1;
        if (item == "nosuid")
            flags |= MS_NOSUID;
        else if (item == "nodev")
            flags |= MS_NODEV;
        else if ((item.rfind("uid=", 0) == 0 || item.rfind("gid=", 0) == 0) && all_digits(item.substr(4)))
            data += "," + item;
        else if (item.rfind("cruid=", 0) == 0 && all_digits(item.substr(6)))
            continue;  // whose Kerberos tickets: nothing to a tmpfs
        else if (item == "forceuid" || item == "forcegid" || is_cifs_option(item))
            continue;
        else if (item.rfind("user=", 0) == 0 && item.size() > 5 && !user_named)
            user_named = true;
        else
            return refuse("option \"" + item + "\"");
    }
    if (!user_named)
        return refuse("options without user=");
    // What it was given to mount with, for the test to read: the ticket
    // cache, the password in the environment, or the one on PASSWD_FD.
    const struct {
        const char* variable;
        const char* record;
    } secrets[] = {{"KRB5CCNAME", "/home/.tarvik-test/krb5ccname"},
                   {"PASSWD", "/home/.tarvik-test/passwd"},
                   {"PASSWD_FD", "/home/.tarvik-test/passwd_fd_text"}};
    std::string fd_text;
    bool fd_given = false;
    for (const auto& s : secrets) {
        const char* value = std::getenv(s.variable);
        if (value == nullptr)
            continue;
        std::string text = value;
        if (std::strcmp(s.variable, "PASSWD_FD") == 0) {
            char buffer[1024];
            ssize_t n = read(std::atoi(value), buffer, sizeof buffer);
            text = n >= 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "(unreadable)";
            fd_text = text;
            fd_given = true;
        }
        if (FILE* f = std::fopen(s.record, "a")) {
            std::fprintf(f, "%s\n", text.c_str());
            std::fclose(f);
        }
    }
    record_secrets(argc, argv, fd_given ? &fd_text : nullptr);
    std::string share = argv[1];
    if (share.size() >= 7 && share.compare(share.size() - 7, 7, "/refuse") == 0) {
        std::fprintf(stderr, "mount error(13): Permission denied\n");
        return 32;
    }
    if (share.size() >= 6 && share.compare(share.size() - 6, 6, "/nokey") == 0) {
        std::fprintf(stderr, "mount error(126): Required key not available\n"
                             "Refer to the mount.cifs(8) manual page (e.g. man mount.cifs)\n");
        return 32;
    }
    if (share.size() >= 5 && share.compare(share.size() - 5, 5, "/slow") == 0) {
        if (FILE* f = std::fopen("/home/.tarvik-test/slow.pid", "w")) {
            std::fprintf(f, "%d\n", static_cast<int>(getpid()));
            std::fclose(f);
        }
        sleep(6);
    }
    if (share.size() >= 5 && share.compare(share.size() - 5, 5, "/late") == 0) {
        if (FILE* f = std::fopen("/home/.tarvik-test/late.pid", "w")) {
            std::fprintf(f, "%d\n", static_cast<int>(getpid()));
            std::fclose(f);
        }
        sleep(3);
    }
    if (share.size() >= 6 && share.compare(share.size() - 6, 6, "/brief") == 0)
        usleep(500 * 1000);
    if (mount(argv[1], ".", "tmpfs", flags, data.c_str()) != 0) {
        std::fprintf(stderr, "tmpfs_helper: cannot mount %s: %s\n", argv[1], std::strerror(errno));
        return 32;
    }
    if (share.size() >= 6 && share.compare(share.size() - 6, 6, "/moved") == 0) {
        char here[PATH_MAX];
        char away[] = "/home/.tarvik-test/moved-XXXXXX";
        const ssize_t n = readlink("/proc/self/cwd", here, sizeof here - 1);
        if (n <= 0 || mkdtemp(away) == nullptr || (here[n] = '\0', mount(here, away, nullptr, MS_MOVE, nullptr)) != 0) {
            std::fprintf(stderr, "tmpfs_helper: cannot move %s away: %s\n", argv[1], std::strerror(errno));
            return 32;
        }
    }
    return 0;
}
