/*
 * Builds the user agent text from a base made once per process and a list of extra tokens that can
 * grow at any time. The list sits behind one mutex, so adding a token and building a text may
 * happen on different threads. A token shows up in texts built after it was added, in the order of
 * adding.
 */
#include "CLDCore/Networking/CLDUserAgent.h"
#include "platform/foundation/Mutex.h"

#include "platform/foundation/ProcessInfo.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <sys/utsname.h>
#include <vector>

namespace cld_user_agent {

namespace {

std::string orUnknown(std::string text) { return text.empty() ? "Unknown" : text; }

} // namespace

std::string localeIdentifier() {
    // The first variable that is not empty decides, even when it yields nothing: LC_ALL=C with
    // LANG=de_DE.UTF-8 gives an empty identifier.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        std::string identifier(value);
        // Without a dot or an at sign the search gives npos and the whole value stays;
        // "de_DE@euro" becomes "de_DE".
        identifier = identifier.substr(0, identifier.find_first_of(".@"));
        if (identifier == "C" || identifier == "POSIX") return {};
        return identifier;
    }
    return {};
}

std::string systemName() {
    utsname names{};
    if (uname(&names) != 0) return {};
    std::string name = names.sysname;
    std::replace(name.begin(), name.end(), ' ', '-');
    return name;
}

namespace {

platform::Mutex& tokensMutex() {
    static platform::Mutex mutex;
    return mutex;
}

// Never destroyed, as the text below: requests are signed on any thread until
// the process ends.
std::vector<std::string>& globalTokens() WT_REQUIRES(tokensMutex()) {
    static auto* tokens = new std::vector<std::string>;
    return *tokens;
}

} // namespace

std::string baseUserAgent() {
    // Later changes to the environment's locale variables do not reach this text.
    static const auto* base = new std::string("cld-sdk-iOS/" + std::string(kSDKVersion) + " " +
                                              orUnknown(systemName()) + "/" +
                                              orUnknown(platform::ProcessInfo::operatingSystemVersion()) + " " +
                                              orUnknown(localeIdentifier()));
    std::string text = *base;
    platform::MutexLock lock(tokensMutex());
    for (const auto& token : globalTokens()) text += " " + token;
    return text;
}

void addGlobalProductToken(const std::string& token) {
    if (token.empty()) return;
    platform::MutexLock lock(tokensMutex());
    auto& tokens = globalTokens();
    if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) tokens.push_back(token);
}

} // namespace cld_user_agent
