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
