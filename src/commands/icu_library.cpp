#include "commands/icu_library.h"

#include "common/shared_library.h"

#include <unicode/uversion.h>

// The name under which the library exports a function: the ICU headers rename each one after the
// version (u_charType is u_charType_72 in ICU 72), so the argument is expanded before it is quoted.
#define KELDRIN_ICU_QUOTE(name) #name
#define KELDRIN_ICU_EXPORT(name) KELDRIN_ICU_QUOTE(name)

namespace keldrin::icu {
namespace {

struct Library {
    decltype(&u_hasBinaryProperty) has_binary_property;
    decltype(&u_charType) char_type;
    decltype(&ucasemap_open) case_map_open;
    decltype(&ucasemap_close) case_map_close;
    decltype(&ucasemap_utf8ToLower) case_map_utf8_to_lower;
};

Library load() {
    // The library of the version the program was built against, found as the dynamic loader finds
    // linked libraries.
    const SharedLibrary icu("libicuuc.so." U_ICU_VERSION_SHORT, "the ICU library");
    Library library{};
    icu.bind(library.has_binary_property, KELDRIN_ICU_EXPORT(u_hasBinaryProperty));
    icu.bind(library.char_type, KELDRIN_ICU_EXPORT(u_charType));
    icu.bind(library.case_map_open, KELDRIN_ICU_EXPORT(ucasemap_open));
    icu.bind(library.case_map_close, KELDRIN_ICU_EXPORT(ucasemap_close));
    icu.bind(library.case_map_utf8_to_lower, KELDRIN_ICU_EXPORT(ucasemap_utf8ToLower));
    return library;
}

const Library& library() {
    static const Library loaded = load();
    return loaded;
}

} // namespace

UBool has_binary_property(UChar32 c, UProperty which) {
    return library().has_binary_property(c, which);
}

std::int8_t char_type(UChar32 c) {
    return library().char_type(c);
}

UCaseMap* case_map_open(const char* locale, std::uint32_t options, UErrorCode* status) {
    return library().case_map_open(locale, options, status);
}

void case_map_close(UCaseMap* map) {
    library().case_map_close(map);
}

std::int32_t case_map_utf8_to_lower(const UCaseMap* map, char* dest, std::int32_t dest_capacity,
                                    const char* src, std::int32_t src_length, UErrorCode* status) {
    return library().case_map_utf8_to_lower(map, dest, dest_capacity, src, src_length, status);
}

} // namespace keldrin::icu
