#pragma once
// A shared library opened on first use rather than with the program, for the
// heavy ones that a run may never need (SDL, with the display and sound
// servers' client libraries behind it, costs the loader dozens of objects
// that a headless run never touches). Its functions are looked up by name
// with the type of the declaration in the library's own header, so a call
// reads like a direct one: `library.function<decltype(&f)>("f")(args)`.
// Opening is thread-safe and happens once; a library that cannot be opened
// says so through available() and the error text, and its functions are null.

#include <mutex>
#include <string>

namespace platform {

class LoadedLibrary {
public:
    explicit LoadedLibrary(std::string soname) : soname_(std::move(soname)) {}
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // Opens the library on the first call; false when it is not installed.
    bool available() const;
    // Why it could not be opened (empty when it could).
    std::string error() const;
    // The function of that name, nullptr when the library or the function is missing.
    template <typename Function> Function function(const char* name) const {
        return reinterpret_cast<Function>(symbol(name));
    }

private:
    void* symbol(const char* name) const;
    void* handle() const;

    std::string soname_;
    mutable std::once_flag opening_;
    mutable void* handle_ = nullptr;
    mutable std::string error_;
};

} // namespace platform
