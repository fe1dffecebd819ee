/*
 * Resolves the per-user home from the environment on every call and builds the other directories
 * as paths below it. Each accessor passes its path through ensured, so caches makes the home, then
 * Library, then Caches, before it returns. Nothing is remembered, so a changed variable takes
 * effect at the next call.
 */
#include "platform/foundation/Directories.h"

#include "platform/foundation/FileManager.h"

#include <cstdlib>

namespace platform {
namespace {

constexpr const char* kApplicationDirectoryName = "walkie-talkie";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : "";
}

std::string ensured(std::string path) {
    FileManager::createDirectory(path, true, nullptr, 0700);
    return path;
}

} // namespace

std::string Directories::home() {
    std::string home = environment(kHomeVariable);
    if (home.empty()) {
        std::string data = environment("XDG_DATA_HOME");
        if (data.empty()) {
            const std::string user = environment("HOME");
            data = (user.empty() ? std::string("/tmp") : user) + "/.local/share";
        }
        home = data + "/" + kApplicationDirectoryName;
    }
    // The size test keeps a home of "/" from becoming empty; "/data/wt/" becomes "/data/wt".
    while (home.size() > 1 && home.ends_with("/"))
        home.pop_back();
    return ensured(home);
}

std::string Directories::documents() {
    return ensured(home() + "/Documents");
}
std::string Directories::library() {
    return ensured(home() + "/Library");
}
std::string Directories::caches() {
    return ensured(library() + "/Caches");
}
std::string Directories::preferences() {
    return ensured(library() + "/Preferences");
}
std::string Directories::temporary() {
    return ensured(home() + "/tmp");
}

} // namespace platform
