#include "commands/password_generator.h"

#include "common/crypto_library.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace keldrin {
namespace {

constexpr std::size_t password_length = 40;

// Random bytes fetched from OpenSSL's private generator in batches: one call per password instead
// of one per pick. The batch is wiped when the source goes away.
class RandomBytes {
public:
    RandomBytes() = default;
    RandomBytes(const RandomBytes&) = delete;
    RandomBytes& operator=(const RandomBytes&) = delete;
    ~RandomBytes() { wipe_bytes(m_bytes.data(), m_bytes.size()); }

    std::uint8_t next() {
        if (m_next == m_bytes.size()) refill();
        return m_bytes[m_next++];
    }

    // A uniform pick in [0, bound) for 0 < bound <= 256: bytes from the top part of the range that
    // would favour small results are thrown away and drawn again.
    unsigned below(unsigned bound) {
        const unsigned limit = 256 - 256 % bound;
        for (;;) {
            const unsigned byte = next();
            if (byte < limit) return byte % bound;
        }
    }

private:
    void refill() {
        // A generator that cannot give random bytes cannot give a password either; a weak one would
        // be worse than none, so the process stops.
        if (crypto::functions().RAND_priv_bytes(m_bytes.data(), static_cast<int>(m_bytes.size())) != 1) {
            std::fputs("The secure random generator failed\n", stderr);
            std::abort();
        }
        m_next = 0;
    }

    std::array<std::uint8_t, 128> m_bytes{};
    std::size_t m_next = m_bytes.size();
};

struct PunctuationGroup {
    char first;
    unsigned size;
};

// Every ASCII punctuation character, in its four runs between the digits and the letters.
constexpr std::array<PunctuationGroup, 4> punctuation_groups = {{{'!', 15}, {':', 7}, {'[', 6}, {'{', 4}}};

enum Class : unsigned { Digit, Upper, Lower, Punctuation };

} // namespace

SecretString secure_password_generator() {
    RandomBytes random;
    SecretString password;
    password.reserve(password_length);
    for (;;) {
        unsigned seen = 0; // one bit per class
        for (std::size_t i = 0; i < password_length; ++i) {
            const unsigned kind = random.below(4);
            seen |= 1u << kind;
            char c = 0;
            switch (kind) {
            case Digit:
                c = static_cast<char>('0' + random.below(10));
                break;
            case Upper:
                c = static_cast<char>('A' + random.below(26));
                break;
            case Lower:
                c = static_cast<char>('a' + random.below(26));
                break;
            default: {
                // The group first, then the character, so the small groups' characters come up more often.
                const PunctuationGroup& group = punctuation_groups[random.below(4)];
                c = static_cast<char>(group.first + random.below(group.size));
            }
            }
            password.push_back(c);
        }
        if (seen == 0b1111) return password;
        password.clear(); // a class is missing: draw all forty again
    }
}

} // namespace keldrin
