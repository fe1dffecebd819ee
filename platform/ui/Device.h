#pragma once
// The device the application believes it runs on. A profile fixes the screen
// size in points, the scale and the idiom, so every phone and pad branch of
// the screens can be run on any machine. The profile comes from
// $WT_DEVICE ("phone-568", "phone-480", "pad") unless one is chosen in code.

#include "platform/ui/Geometry.h"

#include <string>
#include <vector>

namespace platform::ui {

enum class UserInterfaceIdiom { Phone = 0, Pad = 1 };

struct DeviceProfile {
    std::string name;
    Size screenSize; // points, portrait
    double scale = 2;
    UserInterfaceIdiom idiom = UserInterfaceIdiom::Phone;
    std::string systemVersion = "7.0";

    static const std::vector<DeviceProfile>& all();
    // nullptr when no profile has that name.
    static const DeviceProfile* named(const std::string& name);
};

class Device {
public:
    static constexpr const char* kProfileVariable = "WT_DEVICE";
    // A copy: another thread may choose a new profile at any time, and a
    // profile read must stay what it was.
    static DeviceProfile current();
    static void use(const DeviceProfile& profile);
    static UserInterfaceIdiom idiom() { return current().idiom; }
    static std::string systemVersion() { return current().systemVersion; }
};

class Screen {
public:
    static Rect bounds() { return {{0, 0}, Device::current().screenSize}; }
    static double scale() { return Device::current().scale; }
};

} // namespace platform::ui
