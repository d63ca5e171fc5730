#pragma once

#include "vault/records.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The two readers behind read_vault_json, on their own for the tests, fuzzers and benchmarks that
// compare them.
namespace keldrin {

// Only a document exactly as write_json lays it out; nothing for any other text, well-formed or not.
// Whatever it reads, read_general_vault_json reads as the same records. `text` must be UTF-8: the
// bytes of its strings are not checked again.
[[nodiscard]] std::optional<Keldrin> read_canonical_vault_json(std::string_view text);

// Any well-formed JSON layout of the records: white space, keys in any order, unknown keys, records
// as arrays, every escape.
[[nodiscard]] std::expected<Keldrin, std::string> read_general_vault_json(std::string_view text);

} // namespace keldrin
