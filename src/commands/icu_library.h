#pragma once

#include <cstdint>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

// ICU's common library (libicuuc), loaded at the first call that needs it rather than at every start:
// only the section name rule and the sidebar's search use it, and only for text beyond ASCII, while
// loading it costs each start of the runner about half a millisecond. Each function is the ICU
// function of the same name. The program stops with a message on standard error if the library it was
// built against cannot be loaded, as it would have at start had it been linked.
namespace keldrin::icu {

UBool has_binary_property(UChar32 c, UProperty which);
std::int8_t char_type(UChar32 c);
UCaseMap* case_map_open(const char* locale, std::uint32_t options, UErrorCode* status);
void case_map_close(UCaseMap* map);
std::int32_t case_map_utf8_to_lower(const UCaseMap* map, char* dest, std::int32_t dest_capacity,
                                    const char* src, std::int32_t src_length, UErrorCode* status);

} // namespace keldrin::icu
