/*
 * Opens a library with dlopen, resolving all its symbols at once and keeping them out of the
 * global namespace, and looks up functions with dlsym. Any failure prints the loader's reason to
 * standard error and aborts.
 */
#include "common/shared_library.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace keldrin {

SharedLibrary::SharedLibrary(const char* file_name, const char* description)
    : m_file_name(file_name), m_description(description),
      m_handle(::dlopen(file_name, RTLD_NOW | RTLD_LOCAL)) {
    if (m_handle == nullptr) fail(::dlerror());
}

void* SharedLibrary::symbol(const char* name) const {
    void* found = ::dlsym(m_handle, name);
    if (found == nullptr) fail(::dlerror());
    return found;
}

void SharedLibrary::fail(const char* why) const {
    std::fprintf(stderr, "keldrin: cannot load %s %s: %s\n", m_description, m_file_name,
                 why != nullptr ? why : "unknown error");
    std::abort();
}

} // namespace keldrin
