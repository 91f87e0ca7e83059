// What a fuzz target does when the program breaks one of its promises:
// says which, and aborts, so that libFuzzer keeps the input that did it.
#ifndef VANTOR_TESTS_FUZZ_FUZZ_CHECK_H
#define VANTOR_TESTS_FUZZ_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>
#include <string>

[[noreturn]] inline void fuzz_fail(const std::string& what) {
    std::fprintf(stderr, "\n*** fuzz check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

inline void fuzz_check(bool ok, const std::string& what) {
    if (!ok) fuzz_fail(what);
}

#endif
