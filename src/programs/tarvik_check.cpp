// SPDX-License-Identifier: MIT
// tarvik-check [-q] CRD-FILE [USERNAME]
//
// Shows what tarvik would do with a crd-file, line by line and why, and warns
// of the format's silent pitfalls (run/check_run.hpp). It is never installed
// set-user-ID: it reads with its caller's rights. It prints no password, and
// of a [USERS] line nothing but the user name.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crd/escape.hpp"
#include "plan/check_report.hpp"
#include "run/check_run.hpp"
#include "run/tarvik_copies.hpp"
#include "system/build_settings.hpp"

int main(int argc, char** argv)
{
    check_call call{};
    call.max_mib = check_default_max_mib;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-' && argv[arg][1] != '\0'; ++arg) {
        if (std::strcmp(argv[arg], "--") == 0) {
            ++arg;
            break;
        }
        if (std::strcmp(argv[arg], "-q") == 0 || std::strcmp(argv[arg], "--quiet") == 0) {
            call.quiet = true;
        } else if (std::strcmp(argv[arg], "--upgrade") == 0) {
            call.upgrade = true;
        } else if (std::strcmp(argv[arg], "--as-administrators") == 0) {
            call.as_administrators = true;
        } else if (std::strncmp(argv[arg], "--max-size=", 11) == 0) {
            const char* value = argv[arg] + 11;
            char* end = nullptr;
            errno = 0;
            unsigned long mib = std::strtoul(value, &end, 10);
            if (errno != 0 || end == value || *end != '\0' || value[0] == '-' || mib == 0 || mib > (1UL << 20)) {
                std::fprintf(stderr, "tarvik-check: --max-size takes a number of MiB from 1 to 1048576, not %s\n%s",
                             escape_text(value).c_str(), check_usage);
                return 2;
            }
            call.max_mib = mib;
        } else if (std::strcmp(argv[arg], "--help") == 0) {
            std::fputs(check_help, stdout);
            return 0;
        } else if (std::strcmp(argv[arg], "--version") == 0) {
            std::printf("tarvik-check %s\n", tarvik_version);
            return 0;
        } else {
            std::fprintf(stderr, "tarvik-check: unknown option %s\n%s", escape_text(argv[arg]).c_str(), check_usage);
            return 2;
        }
    }
    // Whatever the file: a second set-user-ID tarvik of another build.
    const bool other_builds = warn_of_other_tarvik_builds(getenv("PATH")) > 0;
    const int operands = argc - arg;
    if (operands != 1 && operands != 2) {
        std::fputs(check_usage, stderr);
        return 2;
    }
    call.path = argv[arg];
    call.user = operands == 2 ? argv[arg + 1] : nullptr;
    const int status = run_check(call);
    return other_builds && status == 0 ? 1 : status;
}
