#pragma once

#include "database/keldrin/secret_string.h"

namespace keldrin::platform {

// Appends the UTF-8 form of one code point (key events carry code points; desktops take UTF-8).
void append_utf8(SecretString& out, char32_t code_point);

} // namespace keldrin::platform
