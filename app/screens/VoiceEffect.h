#pragma once
// The mode views' one way into the voice-effect bridge.
#include <optional>
#include <string>

namespace screens {

// Runs the bridge over a recording; the processed file is written to the
// application's Documents directory (never the bridge's default under $HOME).
// Its full path, or nothing when the bridge made none (it logs why).
std::optional<std::string> processRecording(const std::string& recordingPath, int semitones, int wetness,
                                            int gain);

} // namespace screens
