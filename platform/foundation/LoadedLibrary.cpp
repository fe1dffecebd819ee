/*
 * Every query goes through handle(), which tries dlopen a single time and keeps the outcome, so a
 * failed opening is not retried.
 */
#include "platform/foundation/LoadedLibrary.h"

#include <dlfcn.h>

namespace platform {

void* LoadedLibrary::handle() const {
    std::call_once(opening_, [this] {
        handle_ = ::dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* why = ::dlerror();
            error_ = why ? why : soname_ + " cannot be opened";
        }
    });
    return handle_;
}

bool LoadedLibrary::available() const {
    return handle() != nullptr;
}

std::string LoadedLibrary::error() const {
    // Forces the opening attempt first, because error_ stays empty until it has run.
    handle();
    return error_;
}

void* LoadedLibrary::symbol(const char* name) const {
    void* library = handle();
    return library ? ::dlsym(library, name) : nullptr;
}

} // namespace platform
