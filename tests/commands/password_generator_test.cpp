#include "commands/password_generator.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <gtest/gtest.h>
#include <string>

namespace keldrin {
namespace {

enum CharClass { Digit, Upper, Lower, Punctuation, Other };

CharClass class_of(char c) {
    if (c >= '0' && c <= '9') return Digit;
    if (c >= 'A' && c <= 'Z') return Upper;
    if (c >= 'a' && c <= 'z') return Lower;
    if (c >= '!' && c <= '~') return Punctuation;
    return Other;
}

// The chance that one position holds `c`: a class in four, for punctuation a group in four, then a
// character of the group.
double chance_of(char c) {
    switch (class_of(c)) {
    case Digit:
        return 1.0 / 40;
    case Upper:
    case Lower:
        return 1.0 / 104;
    case Punctuation:
        if (c <= '/') return 1.0 / (16 * 15);
        if (c <= '@') return 1.0 / (16 * 7);
        if (c <= '`') return 1.0 / (16 * 6);
        return 1.0 / (16 * 4);
    case Other:
        break;
    }
    return 0;
}

// A bound that a binomial count misses far less often than once in a billion runs.
constexpr double sigmas = 8;

void expect_count_near(std::size_t count, double trials, double chance, const std::string& what) {
    const double mean = trials * chance;
    const double slack = sigmas * std::sqrt(trials * chance * (1 - chance));
    EXPECT_NEAR(static_cast<double>(count), mean, slack) << what;
}

TEST(PasswordGenerator, EveryPasswordIsFortyPrintableCharactersOfAllFourClasses) {
    for (int n = 0; n < 2000; ++n) {
        const SecretString password = secure_password_generator();
        ASSERT_EQ(password.size(), 40u);
        std::array<int, 5> classes{};
        for (char c : password)
            ++classes[class_of(c)];
        EXPECT_EQ(classes[Other], 0) << password.view();
        EXPECT_GT(classes[Digit], 0) << password.view();
        EXPECT_GT(classes[Upper], 0) << password.view();
        EXPECT_GT(classes[Lower], 0) << password.view();
        EXPECT_GT(classes[Punctuation], 0) << password.view();
    }
}

TEST(PasswordGenerator, TwoCallsDiffer) {
    EXPECT_NE(secure_password_generator(), secure_password_generator());
}

// Each class takes a quarter of the characters, and inside punctuation the group is drawn before the
// character, so "~" (a group of four) comes 3.75 times as often as "!" (a group of fifteen).
TEST(PasswordGenerator, CharactersFollowTheirChances) {
    constexpr int passwords = 20000;
    std::array<std::size_t, 128> counts{};
    for (int n = 0; n < passwords; ++n)
        for (char c : secure_password_generator())
            ++counts[static_cast<unsigned char>(c)];
    const double trials = passwords * 40.0;

    std::array<std::size_t, 5> classes{};
    for (int c = 0; c < 128; ++c)
        classes[class_of(static_cast<char>(c))] += counts[c];
    EXPECT_EQ(classes[Other], 0u);
    for (int k = Digit; k <= Punctuation; ++k)
        expect_count_near(classes[k], trials, 0.25, "class " + std::to_string(k));

    // Pearson's chi-square over the 94 characters, against the quantile that a fair generator passes
    // all but once in about 10^12 runs (Wilson-Hilferty, 7 sigma). A modulo bias inside a range, or
    // a character that never comes up, lands far above it.
    double chi_square = 0;
    for (int c = '!'; c <= '~'; ++c) {
        const double expected = trials * chance_of(static_cast<char>(c));
        const double diff = static_cast<double>(counts[c]) - expected;
        chi_square += diff * diff / expected;
    }
    const double dof = 93;
    const double quantile = dof * std::pow(1 - 2 / (9 * dof) + 7 * std::sqrt(2 / (9 * dof)), 3);
    EXPECT_LT(chi_square, quantile);

    // 8-sigma bounds for both counts give a ratio between about 3.1 and 4.7, far from the 1.0 of a
    // flat pick over the 32 punctuation characters.
    const double ratio = static_cast<double>(counts['~']) / static_cast<double>(counts['!']);
    EXPECT_GT(ratio, 3.0);
    EXPECT_LT(ratio, 4.8);
}

} // namespace
} // namespace keldrin
