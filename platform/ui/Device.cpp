/*
 * Keeps one process-wide device profile behind a lock: the first read settles it from the
 * environment or the default, and an explicit choice replaces it at any time.
 */
#include "platform/ui/Device.h"
#include "platform/foundation/Mutex.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace platform::ui {

const std::vector<DeviceProfile>& DeviceProfile::all() {
    // The order matters: the first entry is the default when no valid name is given.
    static const std::vector<DeviceProfile> profiles = {
        {"phone-568", {320, 568}, 2, UserInterfaceIdiom::Phone},
        {"phone-480", {320, 480}, 2, UserInterfaceIdiom::Phone},
        {"pad", {768, 1024}, 2, UserInterfaceIdiom::Pad},
    };
    return profiles;
}

const DeviceProfile* DeviceProfile::named(const std::string& name) {
    for (const auto& profile : all())
        if (profile.name == name) return &profile;
    return nullptr;
}

namespace {
platform::Mutex& profileLock() {
    static platform::Mutex lock;
    return lock;
}
std::optional<DeviceProfile>& chosen() WT_REQUIRES(profileLock()) {
    static std::optional<DeviceProfile> profile;
    return profile;
}
} // namespace

DeviceProfile Device::current() {
    platform::MutexLock lock(profileLock());
    // The environment is consulted only while nothing is chosen, so later changes to the variable
    // have no effect. An unknown name such as "tablet" gives phone-568.
    if (!chosen()) {
        const char* name = std::getenv(kProfileVariable);
        const DeviceProfile* fromEnvironment = name ? DeviceProfile::named(name) : nullptr;
        chosen() = fromEnvironment ? *fromEnvironment : DeviceProfile::all().front();
    }
    return *chosen();
}

void Device::use(const DeviceProfile& profile) {
    platform::MutexLock lock(profileLock());
    chosen() = profile;
}

} // namespace platform::ui
