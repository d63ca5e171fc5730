#pragma once

#include <cstddef>
#include <string_view>

// Whether the heap's freed blocks can be looked at: only under AddressSanitizer, whose allocator
// calls a hook for each block before it takes the block back.
#if defined(__SANITIZE_ADDRESS__)
#define KELDRIN_SEES_FREED_MEMORY 1
#else
#define KELDRIN_SEES_FREED_MEMORY 0
#endif

namespace keldrin::testing {

// While it lives (or until stop), looks at every heap block as it is freed: counts the blocks that
// still hold `secret`, and notes whether `block`, if given, was freed and held only zeros then.
// One watch at a time.
class FreedBlockWatch {
public:
    explicit FreedBlockWatch(std::string_view secret, const void* block = nullptr);
    ~FreedBlockWatch();
    FreedBlockWatch(const FreedBlockWatch&) = delete;
    FreedBlockWatch& operator=(const FreedBlockWatch&) = delete;

    void stop();

    std::size_t blocks_with_secret() const;
    bool block_freed() const;
    bool block_zeroed() const;
};

} // namespace keldrin::testing
