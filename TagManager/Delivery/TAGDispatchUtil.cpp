/*
 * Runs blocks on one lazily started worker thread, joins file names to the Library directory and
 * assembles a user agent string. Posting a block first checks whether the caller is already the
 * worker, and then either runs it inline or hands it to the worker's run loop. The user agent
 * gathers values from the system and passes them through helpers that depend only on their
 * arguments.
 */
#include "TagManager/Delivery/TAGDispatchUtil.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The first variable that is set and not empty wins, so an empty LC_ALL falls through to
// LC_MESSAGES and then LANG.
std::string currentLocaleName() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return value;
    }
    return {};
}

} // namespace

std::shared_ptr<platform::Thread> TAGDispatchUtil::thread() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* worker = new std::shared_ptr<platform::Thread>(platform::Thread::startWithRunLoop("TAGThread"));
    return *worker;
}

// Asking starts the worker if it does not exist yet, since the comparison goes through thread().
bool TAGDispatchUtil::isWorkerThread() { return platform::Thread::current() == thread(); }

void TAGDispatchUtil::background(std::function<void()> block, bool wait) {
    if (!block) return;
    // Waiting here for the worker's own run loop could block forever. Running inline also means
    // the block overtakes blocks already queued.
    if (isWorkerThread()) {
        block();
        return;
    }
    const std::shared_ptr<platform::RunLoop> runLoop = thread()->runLoop();
    if (wait) {
        runLoop->performAndWait(std::move(block));
    } else {
        runLoop->perform(std::move(block));
    }
}

std::string TAGDispatchUtil::databaseFullPath(const std::string& name) {
    const std::string library = platform::Directories::library();
    if (library.empty()) return {};
    return library + "/" + name;
}

std::string TAGDispatchUtil::userAgentString() {
    struct utsname system {};
    std::string systemName = "Linux";
    if (uname(&system) == 0) systemName = system.sysname;
    return userAgentStringWithProduct("TagManager", "3.12", platform::ProcessInfo::machineModel(), systemName,
                                      platform::ProcessInfo::operatingSystemVersion(),
                                      systemLanguageFromLanguages(platform::Bundle::preferredLanguages()),
                                      systemCountryFromLocale(currentLocaleName()));
}

std::string TAGDispatchUtil::userAgentStringWithProduct(const std::string& product, const std::string& version,
                                                        const std::string& deviceModel, const std::string& systemName,
                                                        const std::string& systemVersion,
                                                        const std::string& systemLanguage,
                                                        const std::string& systemCountry) {
    return product + "/" + version + " (" + deviceModel + "; U; CPU " + systemName + " " + systemVersion +
           " like Mac OS X; " + systemLanguage + "-" + systemCountry + ")";
}

std::string TAGDispatchUtil::systemLanguageFromLanguages(const std::vector<std::string>& languages) {
    return languages.empty() ? "en" : lowerCase(languages.front());
}

// For "de_CH.UTF-8" the underscore is at 2 and the dot at 5, so 5 - 2 - 1 = 2 characters are taken
// from index 3: "CH", returned as "ch". "C" has no underscore and gives an empty string; without
// "." or "@" the rest of the name is taken.
std::string TAGDispatchUtil::systemCountryFromLocale(const std::string& localeName) {
    const size_t underscore = localeName.find('_');
    if (underscore == std::string::npos) return {};
    const size_t end = localeName.find_first_of(".@", underscore + 1);
    return lowerCase(localeName.substr(underscore + 1, end == std::string::npos ? std::string::npos : end - underscore - 1));
}
