/*
 * Watches heap frees through AddressSanitizer's allocator hooks. The constructor installs the
 * hooks once per process and resets a single shared FreedBlocks record, the free hook scans each
 * freed block while watching is on, and the accessors only read what it noted. Without
 * AddressSanitizer no hook exists, so the record keeps its reset values.
 */
#include "support/freed_memory.h"

#include <algorithm>
#include <gtest/gtest.h>

#if KELDRIN_SEES_FREED_MEMORY
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace keldrin::testing {
namespace {

struct FreedBlocks {
    bool watching = false;
    std::string_view secret;
    const void* block = nullptr;
    bool block_freed = false;
    bool block_zeroed = false;
    std::size_t blocks_with_secret = 0;
};
FreedBlocks freed;

#if KELDRIN_SEES_FREED_MEMORY
void on_malloc(const volatile void*, std::size_t) {}

void on_free(const volatile void* pointer) {
    if (!freed.watching || pointer == nullptr) return;
    const auto* bytes = const_cast<const unsigned char*>(static_cast<const volatile unsigned char*>(pointer));
    // The hook receives only the pointer, so the block's full allocated size comes from the
    // sanitizer.
    const std::size_t size = __sanitizer_get_allocated_size(pointer);
    if (pointer == freed.block) {
        freed.block_freed = true;
        freed.block_zeroed = std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; });
    }
    // A block counts once however many copies of the secret it holds; an empty secret counts
    // nothing.
    if (!freed.secret.empty() &&
        std::search(bytes, bytes + size, freed.secret.begin(), freed.secret.end()) != bytes + size)
        ++freed.blocks_with_secret;
}
#endif

} // namespace

FreedBlockWatch::FreedBlockWatch(std::string_view secret, const void* block) {
#if KELDRIN_SEES_FREED_MEMORY
    // As a function-local static, installation is tried only by the first watch; later watches
    // reuse its outcome.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    if (!installed) ADD_FAILURE() << "the allocator's hooks could not be installed: nothing is watched";
#endif
    // Only the view is kept, so the secret's storage must outlive the watch.
    freed = FreedBlocks{true, secret, block};
}

FreedBlockWatch::~FreedBlockWatch() {
    stop();
}

void FreedBlockWatch::stop() {
    freed.watching = false;
}

std::size_t FreedBlockWatch::blocks_with_secret() const {
    return freed.blocks_with_secret;
}

bool FreedBlockWatch::block_freed() const {
    return freed.block_freed;
}

bool FreedBlockWatch::block_zeroed() const {
    return freed.block_zeroed;
}

} // namespace keldrin::testing
