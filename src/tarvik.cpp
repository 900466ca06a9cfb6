// tarvik CRD-FILE USERNAME mount|umount
//
// Mounts or unmounts a user's CIFS shares below /home/<user>. Installed
// set-user-ID root: every input is the caller's until checked.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "caller.hpp"
#include "crd_file.hpp"
#include "mount_runner.hpp"

namespace {

// A caller who starts us with 0, 1 or 2 closed would have the crd-file
// opened as one of them, and our messages written into it.
bool fill_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd != fd)
            return false;
    }
    return true;
}

// Only a regular file is read. The path is the caller's: opening it as
// root must not open a device (some act on open, a watchdog for one) or
// wait on a FIFO, so the type is checked before anything is opened for
// reading, and the very file checked is reopened.
int open_crd_file(const char* path)
{
    int probe = open(path, O_PATH | O_CLOEXEC);
    if (probe < 0)
        return -1;
    struct stat st;
    int fd = -1;
    if (fstat(probe, &st) == 0 && S_ISREG(st.st_mode)) {
        char reopen[64];
        std::snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", probe);
        fd = open(reopen, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    }
    close(probe);
    return fd;
}

void report_left_out(void*, long line_number, left_out_reason reason)
{
    std::fprintf(stderr, "crd-file line %ld: entry left out: %s\n", line_number, left_out_text(reason));
}

const char* refusal_reason(const mount_point_check& check)
{
    switch (check.status) {
    case mount_point_status::bad_path:
        return "not a directory directly below a home directory";
    case mount_point_status::home_unusable:
        return "cannot open the home directory";
    case mount_point_status::missing:
        return "no such directory";
    case mount_point_status::unusable:
        return "cannot open";
    case mount_point_status::symbolic_link:
        return "is a symbolic link";
    case mount_point_status::not_directory:
        return "not a directory";
    case mount_point_status::not_owned:
        return "not owned by the caller";
    case mount_point_status::not_mount_point:
        return "not a mount point";
    case mount_point_status::mount_root_unknown:
        return "cannot tell whether it is a mount point";
    case mount_point_status::ok:
        break;
    }
    return "refused";
}

// Mount points come from the file: control characters are not sent to
// the caller's terminal.
void report_skipped(const char* mount_point, const char* reason, int error)
{
    std::fputs("skipped ", stderr);
    for (const char* p = mount_point; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        std::fputc(c < 0x20 || c == 0x7f ? '?' : c, stderr);
    }
    if (error != 0)
        std::fprintf(stderr, ": %s: %s\n", reason, std::strerror(error));
    else
        std::fprintf(stderr, ": %s\n", reason);
}

} // namespace

int main(int argc, char** argv)
{
    // The caller is who started us, before the runner makes root the
    // real user.
    const uid_t caller = getuid();
    if (!fill_standard_descriptors())
        return 0;

    std::unique_ptr<mount_table, decltype(&std::free)> table(
        static_cast<mount_table*>(std::calloc(1, sizeof(mount_table))), std::free);
    if (table == nullptr) {
        std::fputs("no memory\n", stderr);
        return 0;
    }
    if (argc != 4) {
        std::fputs("usage: tarvik crd-file username mount|umount \n", stderr);
        return 0;
    }
    const char* crd_path = argv[1];
    const char* user_name = argv[2];
    const run_mode mode = std::strcmp(argv[3], "umount") == 0 ? run_mode::umount : run_mode::mount;

    caller_status status = check_caller(crd_path, user_name, caller);
    if (status != caller_status::ok) {
        std::fprintf(stderr, "%s\n", caller_status_text(status));
        return 0;
    }

    int fd = open_crd_file(crd_path);
    if (fd < 0) {
        std::fputs("crdfile doesn't exist\n", stderr);
        return 0;
    }
    user_credentials credentials;
    crd_source source = crd_source_from_fd(&fd);
    crd_observer observer{report_left_out, nullptr, nullptr};
    found_flags found = read_crd_file(source, user_name, *table, credentials, &observer);
    close(fd);

    if ((found & found_complete) == found_complete) {
        entry_outcome outcomes[MAX_MOUNTS];
        run_mount_table(*table, credentials, mode, caller, outcomes);
        for (int i = 0; i < table->count; ++i) {
            const char* mount_point = table->entries[i].mount_point;
            if (outcomes[i].status == entry_status::share_is_option)
                report_skipped(mount_point, "share begins with \"-\"", 0);
            else if (outcomes[i].status == entry_status::mount_point_refused)
                report_skipped(mount_point, refusal_reason(outcomes[i].check), outcomes[i].check.error);
        }
    }
    explicit_bzero(&credentials, sizeof credentials);
    return 1;
}
