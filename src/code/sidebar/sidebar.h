#pragma once

#include "database/keldrin/records.h"
#include "main/backend.h"

#include <string_view>
#include <vector>

namespace keldrin {

// Sections whose lower-cased title holds the lower-cased search text, sorted by their stored titles'
// bytes; every entry's field list is absent.
std::vector<Section> get_sidebar_data(Backend& backend, std::string_view search);

} // namespace keldrin
