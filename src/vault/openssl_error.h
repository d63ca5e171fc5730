#pragma once

#include <string>
#include <string_view>

namespace keldrin {

// The first error OpenSSL queued, in its own words, or `fallback` when it queued none (a tag that
// does not match is reported by a return value alone). Clears the queue.
[[nodiscard]] std::string openssl_error(std::string_view fallback);

} // namespace keldrin
