// SPDX-License-Identifier: MIT
// A service account's credentials file, named by credentials= in the
// administrator's crd-file, checked right before each mount that uses it:
// mount.cifs, run as root, opens it by name, following links, and sends
// the user name and password it finds to the entry's server.
#pragma once

struct credentials_file_check {
    const char* problem;  // nullptr: the file may be used
    int error;            // the errno of a component that could not be opened, or 0
};

// The path must name, without a symbolic link on the way, a regular file
// that root owns and no one else may read or write, in directories that
// root owns and no one else may write: then no one but root can make the
// name lead elsewhere before mount.cifs opens it, nor learn the password.
credentials_file_check check_credentials_file(const char* path);
