#include "commands/sidebar_commands.h"

#include "common/icu_library.h"
#include "vault/records_json.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace keldrin {
namespace {

struct CaseMapClose {
    void operator()(UCaseMap* map) const { icu::functions().ucasemap_close(map); }
};
using CaseMap = std::unique_ptr<UCaseMap, CaseMapClose>;

// Full default lower-casing (root locale: multi-character mappings, final sigma) of UTF-8 text.
// Pure ASCII text takes a shortcut: in the root locale an ASCII character's full lower-case mapping
// is its ASCII lower case, with no context rule, so the result is the same.
class LowerCaser {
public:
    // Lower-cases `text` into a buffer reused from call to call; valid until the next call.
    std::string_view lower(std::string_view text) {
        m_buffer.resize(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x80) return lower_unicode(text);
            m_buffer[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        }
        return m_buffer;
    }

private:
    std::string_view lower_unicode(std::string_view text) {
        if (!m_map) {
            UErrorCode status = U_ZERO_ERROR;
            m_map.reset(icu::functions().ucasemap_open("", 0, &status));
            if (U_FAILURE(status)) m_map.reset();
        }
        // Without a case map (out of memory) the text is compared as it stands.
        if (!m_map || text.size() > INT32_MAX / 3) return text;

        const auto length = static_cast<std::int32_t>(text.size());
        // Lower-casing grows UTF-8 text little if at all (U+0130, two bytes, becomes "i" and U+0307,
        // three), so one pass normally suffices; the retry covers whatever ICU asks for beyond that.
        m_buffer.resize(std::max<std::size_t>(text.size() * 3, 16));
        for (int attempt = 0; attempt < 2; ++attempt) {
            UErrorCode status = U_ZERO_ERROR;
            const std::int32_t written = icu::functions().ucasemap_utf8ToLower(
                m_map.get(), m_buffer.data(), static_cast<std::int32_t>(m_buffer.size()), text.data(), length,
                &status);
            if (status == U_BUFFER_OVERFLOW_ERROR) {
                m_buffer.resize(static_cast<std::size_t>(written));
                continue;
            }
            if (U_FAILURE(status)) return text;
            return {m_buffer.data(), static_cast<std::size_t>(written)};
        }
        return text;
    }

    std::string m_buffer;
    CaseMap m_map;
};

// A title's place in byte order, and the section's place in the vault to keep equal titles in vault
// order. The title's first sixteen bytes, read big-endian and padded with zeros, settle most
// comparisons without reaching the title itself: when two padded prefixes differ, the titles differ at
// that byte or one of them ends there, so the prefixes order them as the whole titles would.
struct SortKey {
    std::uint64_t head;
    std::uint64_t next;
    const Section* section; // sections lie in vault order in one vector

    static SortKey of(const Section& section) {
        const std::string_view title = section.section_title;
        const auto word = [&](std::size_t from) {
            std::uint64_t value = 0;
            for (std::size_t i = from; i < from + 8; ++i)
                value = (value << 8) | (i < title.size() ? static_cast<unsigned char>(title[i]) : 0u);
            return value;
        };
        return {word(0), word(8), &section};
    }

    static bool before(const SortKey& a, const SortKey& b) {
        if (a.head != b.head) return a.head < b.head;
        if (a.next != b.next) return a.next < b.next;
        // std::string_view compares through char_traits<char>, which orders bytes as unsigned char,
        // with a proper prefix first.
        const std::string_view x = a.section->section_title, y = b.section->section_title;
        if (const int order = x.compare(y); order != 0) return order < 0;
        return a.section < b.section;
    }
};

// Under the vault lock, hands `use` the matching sections in sidebar order (nothing when the vault or
// its section list is absent). The lock is held until `use` returns, so no half-done change of another
// command shows.
template <typename Use>
void with_sidebar_sections(CommandContext& context, std::string_view search, Use&& use) {
    auto vault = context.session.lock_vault();
    if (!vault->has_value() || !(*vault)->sections) {
        use(std::span<const Section* const>{});
        return;
    }
    const std::vector<Section>& sections = *(*vault)->sections;

    LowerCaser lower_caser;
    const std::string needle{lower_caser.lower(search)};

    // Only the matches' ids and titles are taken: field values never leave the vault here.
    std::vector<SortKey> matches;
    matches.reserve(sections.size());
    for (const Section& section : sections)
        if (needle.empty() || lower_caser.lower(section.section_title).find(needle) != std::string_view::npos)
            matches.push_back(SortKey::of(section));
    // Ties are broken by vault position, so this sort is stable.
    std::ranges::sort(matches, SortKey::before);

    std::vector<const Section*> ordered;
    ordered.reserve(matches.size());
    for (const SortKey& match : matches)
        ordered.push_back(match.section);
    use(std::span<const Section* const>{ordered});
}

} // namespace

std::vector<Section> get_sidebar_data(CommandContext& context, std::string_view search) {
    std::vector<Section> result;
    with_sidebar_sections(context, search, [&](std::span<const Section* const> sections) {
        result.reserve(sections.size());
        for (const Section* section : sections)
            result.push_back(Section{section->section_id, section->section_title, std::nullopt});
    });
    return result;
}

JsonArrayAnswer get_sidebar_data_json(CommandContext& context, std::string_view search) {
    JsonArrayAnswer answer;
    with_sidebar_sections(context, search, [&](std::span<const Section* const> sections) {
        write_json_without_fields(answer.json, sections);
    });
    return answer;
}

} // namespace keldrin
