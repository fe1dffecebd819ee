#pragma once
// The intro screen (its title with the pulsing Play button and the
// cross-promotion corner, then the doors opening) and the parents page,
// rendered into DIRECTORY/intro-*.png.
#include <string>

namespace platform::ui {
class Window;
}

bool writeIntroSnapshots(platform::ui::Window& window, const std::string& directory);
