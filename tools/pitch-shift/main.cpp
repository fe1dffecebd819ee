// pitch-shift: how far a recording's voice is raised against a reference. It
// finds the fundamental frequency of every voiced 40 ms frame of each file
// (the first dip of the cumulative mean normalised difference below 0.15, in
// 60 to 1000 Hz) and the shift, in tenths of a semitone, that lays the
// recording's distribution of pitches best over the reference's.
//
//   pitch-shift REFERENCE.wav RECORDING.wav [FROM_SECONDS TO_SECONDS]
//
// FROM and TO pick the part of the recording to measure (seconds). The files
// are 16-bit mono WAVE files at any rates. Prints "SEMITONES REFERENCE_HZ
// RECORDING_HZ" (the Hz are each file's median pitch); exits 2 when a file cannot be read or has no voiced frame.

#include "platform/audio/AudioFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr double kFrameSeconds = 0.04;
constexpr double kHopSeconds = 0.01;
constexpr double kLowestHz = 60;
constexpr double kHighestHz = 1000;
constexpr double kVoicedThreshold = 0.15;
// A frame quieter than this fraction of the loudest frame's energy is silence.
constexpr double kQuietFraction = 0.02;

struct Sound {
    std::vector<double> samples;
    double rate = 0;
};

std::optional<Sound> readMono(const std::string& path) {
    auto file = platform::AudioFile::open(path);
    if (!file)
        return std::nullopt;
    const auto format = file->dataFormat();
    if (format.bitsPerChannel != 16 || format.channelsPerFrame != 1 || format.sampleRate <= 0)
        return std::nullopt;
    std::vector<int16_t> raw(size_t(file->packetCount()));
    uint32_t count = uint32_t(raw.size());
    if (file->readPackets(0, &count, raw.data()) != platform::AudioStatus::Ok)
        return std::nullopt;
    return Sound{{raw.begin(), raw.begin() + count}, format.sampleRate};
}

double energy(const double* frame, size_t length) {
    double sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum += frame[i] * frame[i];
    return sum;
}

// The frame's fundamental in Hz, or nothing for an unvoiced frame.
std::optional<double> fundamental(const double* frame, size_t length, double rate) {
    const size_t minLag = size_t(rate / kHighestHz), maxLag = size_t(rate / kLowestHz);
    if (maxLag * 2 > length || minLag < 2)
        return std::nullopt;
    const size_t window = length - maxLag;
    std::vector<double> difference(maxLag + 2, 0);
    for (size_t lag = 1; lag <= maxLag + 1; ++lag)
        for (size_t i = 0; i < window; ++i) {
            const double d = frame[i] - frame[i + lag];
            difference[lag] += d * d;
        }
    double running = 0;
    std::vector<double> normalised(maxLag + 2, 1);
    for (size_t lag = 1; lag <= maxLag + 1; ++lag) {
        running += difference[lag];
        normalised[lag] = running > 0 ? difference[lag] * double(lag) / running : 1;
    }
    for (size_t lag = minLag; lag <= maxLag; ++lag) {
        if (normalised[lag] >= kVoicedThreshold)
            continue;
        while (lag + 1 <= maxLag && normalised[lag + 1] < normalised[lag])
            ++lag;
        // A parabola through the dip and its neighbours places it between samples.
        const double a = normalised[lag - 1], b = normalised[lag], c = normalised[lag + 1];
        const double bend = a - 2 * b + c;
        const double offset = bend > 0 ? 0.5 * (a - c) / bend : 0;
        return rate / (double(lag) + offset);
    }
    return std::nullopt;
}

// The fundamentals of the voiced frames in [from, to) seconds.
std::vector<double> voicedPitches(const Sound& sound, double from, double to) {
    const size_t length = size_t(kFrameSeconds * sound.rate), hop = size_t(kHopSeconds * sound.rate);
    const size_t first = size_t(std::max(0.0, from) * sound.rate);
    const size_t last = std::min(sound.samples.size(), size_t(std::max(0.0, to) * sound.rate));
    std::vector<double> pitches;
    if (last < first + length || hop == 0)
        return pitches;
    double loudest = 0;
    for (size_t at = first; at + length <= last; at += hop)
        loudest = std::max(loudest, energy(&sound.samples[at], length));
    for (size_t at = first; at + length <= last; at += hop) {
        if (energy(&sound.samples[at], length) < kQuietFraction * loudest)
            continue;
        if (const auto hz = fundamental(&sound.samples[at], length, sound.rate))
            pitches.push_back(*hz);
    }
    return pitches;
}

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// Tenth-of-a-semitone bins from the lowest to the highest pitch measured,
// each pitch spread over its neighbours so that nearby pitches overlap.
constexpr int kBinsPerSemitone = 10;
constexpr int kSpread = 3;
std::vector<double> histogram(const std::vector<double>& pitches) {
    const int bins = int(std::ceil(12 * std::log2(kHighestHz / kLowestHz) * kBinsPerSemitone)) + 1;
    std::vector<double> counts(size_t(bins), 0);
    for (const double hz : pitches) {
        const int bin = int(std::lround(12 * std::log2(hz / kLowestHz) * kBinsPerSemitone));
        for (int d = -kSpread; d <= kSpread; ++d)
            if (bin + d >= 0 && bin + d < bins)
                counts[size_t(bin + d)] += double(kSpread + 1 - std::abs(d));
    }
    return counts;
}

// The shift in semitones that lays the recording's pitches best over the
// reference's: the whole melody moved, whatever its shape, rather than one
// statistic of each (a median leans on how the voiced frames happen to fall).
double bestShift(const std::vector<double>& reference, const std::vector<double>& recording) {
    const auto a = histogram(reference), b = histogram(recording);
    const int bins = int(a.size());
    double best = -1;
    int bestOffset = 0;
    for (int offset = -bins + 1; offset < bins; ++offset) {
        double overlap = 0;
        for (int i = std::max(0, -offset); i < bins && i + offset < bins; ++i)
            overlap += a[size_t(i)] * b[size_t(i + offset)];
        if (overlap > best)
            best = overlap, bestOffset = offset;
    }
    return double(bestOffset) / kBinsPerSemitone;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fputs("usage: pitch-shift REFERENCE.wav RECORDING.wav [FROM_SECONDS TO_SECONDS]\n", stderr);
        return 2;
    }
    const auto reference = readMono(argv[1]);
    const auto recording = readMono(argv[2]);
    if (!reference || !recording) {
        std::fputs("pitch-shift: both files must be readable 16-bit mono WAVE files\n", stderr);
        return 2;
    }
    const double from = argc == 5 ? std::atof(argv[3]) : 0;
    const double to = argc == 5 ? std::atof(argv[4]) : double(recording->samples.size()) / recording->rate;
    const auto referencePitches = voicedPitches(*reference, 0, double(reference->samples.size()) / reference->rate);
    const auto recordingPitches = voicedPitches(*recording, from, to);
    if (referencePitches.empty() || recordingPitches.empty()) {
        std::fputs("pitch-shift: no voiced sound to measure\n", stderr);
        return 2;
    }
    std::printf("%+.1f %.1f %.1f\n", bestShift(referencePitches, recordingPitches), median(referencePitches),
                median(recordingPitches));
    return 0;
}
