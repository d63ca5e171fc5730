#pragma once

namespace keldrin {

// A shared library opened by its versioned file name when a program first needs it, instead of being
// linked and loaded at every start. It stays loaded until the process ends. A library or function
// that cannot be found stops the program with a message on standard error, as a missing linked
// library would have stopped it at start.
class SharedLibrary {
public:
    // `description` names it in that message, e.g. "the OpenSSL library".
    SharedLibrary(const char* file_name, const char* description);

    // Points `slot` at the library's function `name`.
    template <typename Function> void bind(Function& slot, const char* name) const {
        slot = reinterpret_cast<Function>(symbol(name));
    }

private:
    void* symbol(const char* name) const;
    [[noreturn]] void fail(const char* why) const;

    const char* m_file_name;
    const char* m_description;
    void* m_handle;
};

} // namespace keldrin

// The functions a program takes from a library it loads lazily are listed once, in a macro that
// applies its argument to each function's name (KELDRIN_CRYPTO_FUNCTIONS in crypto_library.h, for
// one). The list declares the struct of pointers through KELDRIN_LIBRARY_FUNCTION and binds them
// through KELDRIN_LIBRARY_BIND, which expects a SharedLibrary `library` and the struct `functions`
// in scope. A name that the library's headers rename to the exported symbol (ICU appends its version:
// u_charType is u_charType_72) is renamed in the member, the symbol and every caller alike.
#define KELDRIN_LIBRARY_FUNCTION(name) decltype(&::name) name;
// The text of `text` as a string literal, after its macros are expanded.
#define KELDRIN_LIBRARY_QUOTE(text) KELDRIN_LIBRARY_STRINGIZE(text)
#define KELDRIN_LIBRARY_STRINGIZE(text) #text
#define KELDRIN_LIBRARY_BIND(name) library.bind(functions.name, KELDRIN_LIBRARY_QUOTE(name));
