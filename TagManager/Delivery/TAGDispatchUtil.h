#pragma once
// The tag manager's worker thread "TAGThread" (the hit store, the hit
// dispatcher and its requests all run there), where its files live, and the
// user agent of its hit requests.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class Thread;
}

class TAGDispatchUtil {
public:
    // Created and started on first use; runs its run loop for the life of the process.
    static std::shared_ptr<platform::Thread> thread();
    static bool isWorkerThread();
    // On the worker thread: runs the block at once. Elsewhere: posts it to the
    // worker thread in posting order, waiting for it only when asked.
    static void background(std::function<void()> block, bool wait);
    // The Library directory joined with the name; empty when there is no Library directory.
    static std::string databaseFullPath(const std::string& name);
    // "TagManager/3.12 (<model>; U; CPU <system> <version> like Mac OS X; <language>-<country>)"
    static std::string userAgentString();
    static std::string userAgentStringWithProduct(const std::string& product, const std::string& version,
                                                  const std::string& deviceModel, const std::string& systemName,
                                                  const std::string& systemVersion, const std::string& systemLanguage,
                                                  const std::string& systemCountry);
    // "en" for none, else the first entry in lower case.
    static std::string systemLanguageFromLanguages(const std::vector<std::string>& languages);
    // The country of a POSIX locale name ("de_CH.UTF-8" gives "ch"); empty when it names none.
    static std::string systemCountryFromLocale(const std::string& localeName);
};
