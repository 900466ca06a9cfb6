// Reader of the credentials file: builds the mount table and finds the
// user's credentials. It reads, and writes nothing to any output.
#pragma once

#include <cstddef>

#include "mount_table.hpp"

// Where the bytes come from. read fills at most size bytes and returns how
// many it gave, 0 at the end of the file, or a negative value on an error.
struct crd_source {
    long (*read)(void* context, char* buffer, std::size_t size);
    void* context;
};

// A source over an open descriptor; fd must outlive the source.
crd_source crd_source_from_fd(int* fd);

// Why an entry line was not added. Values are never cut to fit: a cut share
// or mount point would mount the wrong thing.
enum class left_out_reason { table_full, share_too_long, mount_point_too_long };

struct crd_observer {
    // line_number counts lines of the file from 1; a long line read in
    // several pieces keeps the number of the line it belongs to.
    void (*left_out)(void* context, long line_number, left_out_reason reason);
    void* context;
};

// Reads the source to its end for user_name and fills table and
// credentials (both are cleared first). Returns the found flags.
found_flags read_crd_file(const crd_source& source, const char* user_name,
                          mount_table& table, user_credentials& credentials,
                          const crd_observer* observer = nullptr);
