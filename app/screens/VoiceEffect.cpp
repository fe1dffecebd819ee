/*
 * Points the voice-effect bridge at the application's Documents directory, runs it on one
 * recording and turns the name it returns into a full path.
 */
#include "app/screens/VoiceEffect.h"

#include "platform/foundation/Directories.h"
#include "vfx/bridge/Distorter.h"

namespace screens {

std::optional<std::string> processRecording(const std::string& recordingPath, int semitones, int wetness,
                                            int gain) {
    Distorter::setDocumentsDirectory(platform::Directories::documents());
    const auto name = Distorter::distort(recordingPath, semitones, wetness, gain);
    if (!name)
        return std::nullopt;
    return getOutputFilePath(*name);
}

} // namespace screens
