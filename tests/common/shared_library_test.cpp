/*
 * Checks that SharedLibrary loads a library by file name and binds a named function to a function
 * pointer, and that a missing library or symbol stops the program with a message naming both.
 */
#include "common/shared_library.h"

#include <cstddef>
#include <gtest/gtest.h>

namespace keldrin {
namespace {

TEST(SharedLibrary, BindsAFunctionOfTheLibrary) {
    const SharedLibrary libc("libc.so.6", "the C library");
    std::size_t (*length)(const char*) = nullptr;
    libc.bind(length, "strlen");
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("four"), 4u);
}

TEST(SharedLibraryDeathTest, StopsTheProgramNamingWhatIsMissing) {
    EXPECT_DEATH(SharedLibrary("libkeldrin-missing.so.1", "the missing library"),
                 "keldrin: cannot load the missing library libkeldrin-missing.so.1: ");
    // A missing symbol gives the same library prefix, followed somewhere by the symbol's name.
    EXPECT_DEATH(
        {
            const SharedLibrary libc("libc.so.6", "the C library");
            void (*nothing)() = nullptr;
            libc.bind(nothing, "keldrin_no_such_function");
        },
        "keldrin: cannot load the C library libc.so.6: .*keldrin_no_such_function");
}

} // namespace
} // namespace keldrin
