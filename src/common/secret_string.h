#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace keldrin {

// Overwrites n bytes with zeros in a way the optimiser may not remove.
void wipe_bytes(void* data, std::size_t size) noexcept;

// Hands out ordinary heap memory but zeroes every buffer before giving it back, so a grown or
// released string leaves no copy of its content in freed memory.
template <typename T> struct WipingAllocator {
    using value_type = T;

    WipingAllocator() noexcept = default;
    template <typename U> WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        wipe_bytes(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }

    template <typename U> friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept {
        return true;
    }
};

using WipingString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// A UTF-8 string for secrets. Heap buffers are wiped by the allocator; the destructor also wipes
// the small inline buffer that short strings live in, which no allocator ever sees.
class SecretString : public WipingString {
public:
    using WipingString::WipingString;

    SecretString() noexcept = default;
    SecretString(std::string_view text) : WipingString(text.data(), text.size()) {}
    SecretString(const SecretString&) = default;
    SecretString(SecretString&& other) noexcept : WipingString(std::move(other)) { other.wipe(); }
    SecretString& operator=(const SecretString&) = default;
    SecretString& operator=(SecretString&& other) noexcept {
        wipe();
        WipingString::operator=(std::move(other));
        other.wipe();
        return *this;
    }
    SecretString& operator=(std::string_view text) {
        wipe();
        assign(text.data(), text.size());
        return *this;
    }
    SecretString& operator=(const char* text) { return *this = std::string_view(text); }
    ~SecretString() {
        // The allocator wipes the heap buffer as it is given back. A string that grew onto the heap
        // still holds the tail of its former short content in the inline buffer (only the first
        // bytes there are reused, for the heap capacity), so return to that buffer and wipe it whole.
        clear();
        shrink_to_fit();
        wipe_bytes(data(), capacity() + 1);
    }

    std::string_view view() const noexcept { return {data(), size()}; }
    operator std::string_view() const noexcept { return view(); }

    friend bool operator==(const SecretString& a, const SecretString& b) noexcept {
        return a.view() == b.view();
    }
    friend bool operator==(const SecretString& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const SecretString& a, const char* b) noexcept { return a.view() == b; }

private:
    // Zeroes the whole current buffer, inline or heap, and leaves the string empty.
    void wipe() noexcept {
        wipe_bytes(data(), capacity());
        clear();
    }
};

} // namespace keldrin
