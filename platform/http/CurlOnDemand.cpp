// libcurl, opened the first time a transfer (or a date to parse) needs it
// rather than with the program. Behind it come two dozen shared objects (its
// TLS, LDAP, Kerberos, SSH and IDN libraries) that the loader would otherwise
// map and bind at every start, before the first screen, whether or not
// anything is ever sent. The functions the HTTP code calls are defined here,
// each forwarding to libcurl's own, looked up by name once; the callers are
// written as if linked with libcurl directly. A library that cannot be opened
// ends the process with the loader's reason, as a missing library at start-up
// would have.

// The checks curl's header adds to its option setters are macros that would
// replace the definitions below.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "platform/foundation/LoadedLibrary.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

const platform::LoadedLibrary& curlLibrary() {
    static const platform::LoadedLibrary library("libcurl.so.4");
    return library;
}

template <typename Function> Function curlFunction(const char* name) {
    const auto function = curlLibrary().function<Function>(name);
    if (!function) {
        const std::string why = curlLibrary().error();
        std::fprintf(stderr, "libcurl: %s\n", why.empty() ? name : why.c_str());
        std::abort();
    }
    return function;
}

// libcurl's function of this name, looked up on the first call of the forwarder that names it.
#define WT_CURL_REAL(name)                                                                                    \
    ([] {                                                                                                      \
        static const auto function = curlFunction<decltype(&::name)>(#name);                                  \
        return function;                                                                                       \
    }())

// Hands an option's one argument on with the type the option's number says it has, as libcurl reads it:
// numbers below 10000 are longs, then object pointers, function pointers, 64-bit offsets and blobs.
template <typename Setter, typename Handle, typename Option>
auto forwardOption(Setter set, Handle* handle, Option option, va_list arguments) {
    const int kind = int(option) / 10000 * 10000;
    if (kind == CURLOPTTYPE_LONG) return set(handle, option, va_arg(arguments, long));
    if (kind == CURLOPTTYPE_FUNCTIONPOINT) return set(handle, option, va_arg(arguments, void (*)()));
    if (kind == CURLOPTTYPE_OFF_T) return set(handle, option, va_arg(arguments, curl_off_t));
    return set(handle, option, va_arg(arguments, void*));
}

} // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return WT_CURL_REAL(curl_global_init)(flags); }
CURL* curl_easy_init() { return WT_CURL_REAL(curl_easy_init)(); }
void curl_easy_cleanup(CURL* handle) { WT_CURL_REAL(curl_easy_cleanup)(handle); }
void curl_easy_reset(CURL* handle) { WT_CURL_REAL(curl_easy_reset)(handle); }
CURLcode curl_easy_pause(CURL* handle, int bitmask) { return WT_CURL_REAL(curl_easy_pause)(handle, bitmask); }
const char* curl_easy_strerror(CURLcode code) { return WT_CURL_REAL(curl_easy_strerror)(code); }
void curl_free(void* pointer) { WT_CURL_REAL(curl_free)(pointer); }
time_t curl_getdate(const char* text, const time_t* unused) { return WT_CURL_REAL(curl_getdate)(text, unused); }
curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    return WT_CURL_REAL(curl_slist_append)(list, text);
}
void curl_slist_free_all(curl_slist* list) { WT_CURL_REAL(curl_slist_free_all)(list); }

CURLM* curl_multi_init() { return WT_CURL_REAL(curl_multi_init)(); }
CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
    return WT_CURL_REAL(curl_multi_add_handle)(multi, handle);
}
CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
    return WT_CURL_REAL(curl_multi_remove_handle)(multi, handle);
}
CURLMsg* curl_multi_info_read(CURLM* multi, int* left) { return WT_CURL_REAL(curl_multi_info_read)(multi, left); }
CURLMcode curl_multi_timeout(CURLM* multi, long* milliseconds) {
    return WT_CURL_REAL(curl_multi_timeout)(multi, milliseconds);
}
CURLMcode curl_multi_socket_action(CURLM* multi, curl_socket_t socket, int events, int* running) {
    return WT_CURL_REAL(curl_multi_socket_action)(multi, socket, events, running);
}

CURLSH* curl_share_init() { return WT_CURL_REAL(curl_share_init)(); }
CURLSHcode curl_share_cleanup(CURLSH* share) { return WT_CURL_REAL(curl_share_cleanup)(share); }

CURLU* curl_url() { return WT_CURL_REAL(curl_url)(); }
void curl_url_cleanup(CURLU* url) { WT_CURL_REAL(curl_url_cleanup)(url); }
CURLUcode curl_url_get(CURLU* url, CURLUPart what, char** part, unsigned int flags) {
    return WT_CURL_REAL(curl_url_get)(url, what, part, flags);
}
CURLUcode curl_url_set(CURLU* url, CURLUPart what, const char* part, unsigned int flags) {
    return WT_CURL_REAL(curl_url_set)(url, what, part, flags);
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    va_list arguments;
    va_start(arguments, option);
    const CURLcode result = forwardOption(WT_CURL_REAL(curl_easy_setopt), handle, option, arguments);
    va_end(arguments);
    return result;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
    va_list arguments;
    va_start(arguments, option);
    const CURLMcode result = forwardOption(WT_CURL_REAL(curl_multi_setopt), multi, option, arguments);
    va_end(arguments);
    return result;
}

// Every information libcurl gives is written through the one pointer passed.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    va_list arguments;
    va_start(arguments, info);
    void* destination = va_arg(arguments, void*);
    va_end(arguments);
    return WT_CURL_REAL(curl_easy_getinfo)(handle, info, destination);
}

// The share's options take an int (what to share), a function pointer (the lock callbacks) or a pointer.
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
    va_list arguments;
    va_start(arguments, option);
    const auto set = WT_CURL_REAL(curl_share_setopt);
    CURLSHcode result = CURLSHE_BAD_OPTION;
    if (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE)
        result = set(share, option, va_arg(arguments, int));
    else if (option == CURLSHOPT_LOCKFUNC || option == CURLSHOPT_UNLOCKFUNC)
        result = set(share, option, va_arg(arguments, void (*)()));
    else
        result = set(share, option, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

} // extern "C"
