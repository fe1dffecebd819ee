#pragma once
// Encodes a 16-bit mono WAVE recording to MP3 (variable bit rate, the
// encoder's default quality) at the recording's own sample rate.

#include <string>

namespace app {

// Returns false, with a reason in `error`, when the WAVE file cannot be read
// (or is not 16-bit mono), the MP3 file cannot be written or the encoder fails.
// A failed export removes its partial MP3 file.
bool exportWaveToMp3(const std::string& wavePath, const std::string& mp3Path, std::string* error);

} // namespace app
