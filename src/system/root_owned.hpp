// SPDX-License-Identifier: MIT
// What root may trust a file or directory with: it is root's, and no one
// else may write it (nor, for a directory, rename what stands in it).
#pragma once

#include <sys/stat.h>

inline bool is_roots_unwritable(const struct stat& st)
{
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
