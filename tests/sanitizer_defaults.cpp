// SPDX-License-Identifier: MIT
// Linked into the program in sanitizer builds only: a sanitizer report ends
// it with a status that no normal run gives, so a test cannot mistake it for
// the normal end (status 1).
extern "C" const char* __asan_default_options()
{
    return "exitcode=86";
}

extern "C" const char* __ubsan_default_options()
{
    return "exitcode=86:print_stacktrace=1";
}
