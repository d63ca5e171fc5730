#pragma once

#include "common/secret_string.h"

namespace keldrin {

// 40 printable ASCII characters holding at least one digit, upper-case letter, lower-case letter
// and punctuation character, every pick exactly uniform from OpenSSL's CSPRNG.
SecretString secure_password_generator();

} // namespace keldrin
