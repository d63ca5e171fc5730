#pragma once

#include "common/json_text.h"
#include "vault/records.h"

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace keldrin {

// Compact JSON, keys in record order, absent lists as null. Appends to `out`.
void write_json(SecretString& out, const Keldrin& vault);
void write_json(SecretString& out, std::span<const Section> sections);
void write_json(SecretString& out, std::span<const Field> fields);

// The sections as write_json writes copies of them whose field lists are absent: their ids and titles
// alone, written from the sections themselves without copying them first.
void write_json_without_fields(SecretString& out, std::span<const Section* const> sections);

[[nodiscard]] SecretString to_json(const Keldrin& vault);

// Strict reader of the vault document: any problem makes the whole document unreadable, and the
// error text describes the first problem found. A document in the writer's own layout is read in one
// pass, any other by a general reader.
[[nodiscard]] std::expected<Keldrin, std::string> read_vault_json(std::string_view text);

// The same for the `size` bytes at `offset` of `buffer`, read in place without a copy, which the
// caller has found to be UTF-8 (the vault file reports bytes that are not with an error of its own).
// The buffer is taken over and wiped and freed as soon as the parse is done, before the records are
// built.
[[nodiscard]] std::expected<Keldrin, std::string> read_vault_json(SecretString&& buffer, std::size_t offset,
                                                                  std::size_t size);

} // namespace keldrin
