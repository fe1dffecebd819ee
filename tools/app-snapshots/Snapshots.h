#pragma once
// The pictures of the application's screens, each family rendered headless
// into DIRECTORY by its own file, and the two steps they all take.
#include <functional>
#include <string>

namespace platform::ui {
class View;
class Window;
} // namespace platform::ui

// Runs the main run loop for that long (virtual or real time, as the clock is).
void runFor(double seconds);
// Runs the main loop until `done`, for at most 20 s of real time (what comes
// from a server), with virtual time standing still meanwhile.
bool runUntilReal(const std::function<bool()>& done);
// Renders the view at that scale into a PNG file and says so; false on failure.
bool writeSnapshot(platform::ui::View& view, const std::string& path, double scale = 1);
// Shows the parents page with the maker's pages at `makerBase` in `window`,
// waits until it has loaded (or failed) and writes it to `path`.
bool writeParentsPageSnapshot(platform::ui::Window& window, const std::string& makerBase, const std::string& path);

// docs/talk-*.png
bool writeTalkSnapshots(platform::ui::Window& window, const std::string& directory);
// docs/voice-*.png
bool snapshotVoiceView(platform::ui::Window& window, const std::string& directory);
// docs/multi-*.png
bool snapshotMultiPlayer(platform::ui::Window& window, const std::string& directory);
// docs/intro-*.png (the intro and the parents page)
bool writeIntroSnapshots(platform::ui::Window& window, const std::string& directory);
// docs/home-*.png (the root screen as the storyboard makes it)
bool writeHomeSnapshots(platform::ui::Window& window, const std::string& directory);
// docs/mail-*.png (the whole screen in the voice-message mode, the two phones and the pad, with and without the banner)
bool writeMailModeSnapshots(platform::ui::Window& window, const std::string& directory);
// docs/{home,mail,parents-offline}-{de,ja}.png (the home screen, the mail form and the offline parents page in German and Japanese)
bool writeLanguageSnapshots(platform::ui::Window& window, const std::string& directory);
