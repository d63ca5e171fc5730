#pragma once

#include "common/json_text.h"
#include "vault/records.h"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace keldrin {

// Compact JSON, keys in record order, absent lists as null. Appends to `out`.
void write_json(SecretString& out, const Keldrin& vault);
void write_json(SecretString& out, std::span<const Section> sections);
void write_json(SecretString& out, std::span<const Field> fields);

[[nodiscard]] SecretString to_json(const Keldrin& vault);

// Strict reader of the vault document: any problem makes the whole document unreadable, and the
// error text describes the first problem found. A document in the writer's own layout is read in one
// pass (read_written_vault_json), any other by the general reader.
[[nodiscard]] std::expected<Keldrin, std::string> read_vault_json(std::string_view text);

// The same for the `size` bytes at `offset` of `buffer`, read in place without a copy. The buffer is
// taken over and wiped and freed as soon as the parse is done, before the records are built.
[[nodiscard]] std::expected<Keldrin, std::string> read_vault_json(SecretString&& buffer, std::size_t offset,
                                                                  std::size_t size);

// Only a document exactly as write_json lays it out; nothing for any other text, well-formed or not.
// Whatever it reads, read_general_vault_json reads as the same records.
[[nodiscard]] std::optional<Keldrin> read_written_vault_json(std::string_view text);

// Any well-formed JSON layout of the records: white space, keys in any order, unknown keys, records
// as arrays, every escape.
[[nodiscard]] std::expected<Keldrin, std::string> read_general_vault_json(std::string_view text);

} // namespace keldrin
