#pragma once

#include "common/shared_library.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

// ICU's common library (libicuuc), loaded at the first call that needs it rather than at every start:
// only the section name rule and the sidebar's search use it, and only for text beyond ASCII, while
// loading it costs each start of the runner about half a millisecond. The library is the one of the
// version the program was built against, found as the dynamic loader finds linked libraries. The
// program stops with a message on standard error if it cannot be loaded, as it would have at start
// had it been linked.

// The functions of libicuuc that the program calls.
#define KELDRIN_ICU_FUNCTIONS(F)                                                                             \
    F(u_charType)                                                                                            \
    F(u_hasBinaryProperty)                                                                                   \
    F(ucasemap_close)                                                                                        \
    F(ucasemap_open)                                                                                         \
    F(ucasemap_utf8ToLower)

namespace keldrin::icu {

// Each function under its own name (which ICU's headers turn into the name of this version's export).
struct Functions {
    KELDRIN_ICU_FUNCTIONS(KELDRIN_LIBRARY_FUNCTION)
};

// The library's functions, loading it on the first call (from any thread).
const Functions& functions();

} // namespace keldrin::icu
