/*
 * Loads ICU's common library by the file name of the version the program was built against, and
 * binds each listed function once per process.
 */
#include "common/icu_library.h"

#include <unicode/uversion.h>

namespace keldrin::icu {

const Functions& functions() {
    static const Functions loaded = [] {
        const SharedLibrary library("libicuuc.so." U_ICU_VERSION_SHORT, "the ICU library");
        Functions functions{};
        KELDRIN_ICU_FUNCTIONS(KELDRIN_LIBRARY_BIND)
        return functions;
    }();
    return loaded;
}

} // namespace keldrin::icu
