#pragma once
// The application's bridge to the voice-effect engine: turns a recorded WAVE
// file into a processed one, "output-<semitones>-<wetness>.wav", in the
// Documents directory, in one synchronous call.

#include <optional>
#include <string>

class Distorter {
public:
    // Runs the phase-vocoder pitch shifter (FFT size 2048, overlap 4, Hann)
    // over the whole file and writes a 16-bit PCM file with the input's
    // channels, rate and length, time-aligned with the input. Returns the
    // output file's name (not its path), or nothing after logging why when the
    // input is missing or malformed, memory is short or the output cannot be
    // written. Parameters outside the engine's ranges (semitones -24 ... 24,
    // wetness 0 ... 100, gain -20 ... 20) stop the process.
    static std::optional<std::string> distort(const std::string& inputPath, int semitones, int wetness, int gain);

    // Where processed files go; $HOME/Documents unless set.
    static void setDocumentsDirectory(const std::string& directory);
    static std::string documentsDirectory();
};

// The Documents directory joined with name.
std::string getOutputFilePath(const std::string& name);
