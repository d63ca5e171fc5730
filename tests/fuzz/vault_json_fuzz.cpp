// The strict vault reader on any text. It either builds records or names the first problem, and
// whatever it builds, the writer turns into a document that reads back as the same records: a
// vault that loaded can always be saved and loaded again. The one-pass reader of the writer's own
// layout never reads a text differently from the general reader.
#include "vault/records_json.h"
#include "vault/records_json_readers.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <simdjson.h>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The one-pass reader is only ever given UTF-8.
    const bool utf8 = simdjson::validate_utf8(text.data(), text.size());
    if (auto fast = utf8 ? keldrin::read_canonical_vault_json(text) : std::nullopt) {
        auto general = keldrin::read_general_vault_json(text);
        if (!general || *general != *fast) {
            std::fputs("the one-pass reader reads the document differently\n", stderr);
            std::abort();
        }
    }
    auto vault = keldrin::read_vault_json(text);
    if (!vault) {
        if (vault.error().empty()) {
            std::fputs("the reader refused the document without saying why\n", stderr);
            std::abort();
        }
        return 0;
    }

    const keldrin::SecretString written = keldrin::to_json(*vault);
    auto again = keldrin::read_vault_json(written.view());
    if (!again) {
        std::fprintf(stderr, "the written document does not read back: %s\n%s\n", again.error().c_str(),
                     written.c_str());
        std::abort();
    }
    if (*again != *vault) {
        std::fprintf(stderr, "the written document reads back as other records:\n%s\n", written.c_str());
        std::abort();
    }
    return 0;
}
