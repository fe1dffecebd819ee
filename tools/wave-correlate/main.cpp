// wave-correlate: how closely one recording matches another. Reads two 16-bit
// WAVE files at the same sample rate, and prints the largest normalised
// cross-correlation over the shifts that keep at least half of the shorter
// one overlapping (1 means the same sound, 0 nothing in common).
//
//   wave-correlate REFERENCE.wav RECORDING.wav [MAX_SHIFT_SECONDS=2]
//
// Exits 2 when a file cannot be read or the rates differ.

#include "platform/audio/AudioFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool readMono(const std::string& path, std::vector<double>& samples, double& rate) {
    auto file = platform::AudioFile::open(path);
    if (!file)
        return false;
    const auto format = file->dataFormat();
    if (format.bitsPerChannel != 16 || format.channelsPerFrame != 1)
        return false;
    rate = format.sampleRate;
    std::vector<int16_t> raw(size_t(file->packetCount()));
    uint32_t count = uint32_t(raw.size());
    if (file->readPackets(0, &count, raw.data()) != platform::AudioStatus::Ok)
        return false;
    samples.assign(raw.begin(), raw.begin() + count);
    return true;
}

double correlationAt(const std::vector<double>& x, const std::vector<double>& y, long shift) {
    // y[i + shift] against x[i]
    const long from = std::max(0L, -shift);
    const long to = std::min(long(x.size()), long(y.size()) - shift);
    double xy = 0, xx = 0, yy = 0;
    for (long i = from; i < to; ++i) {
        const double a = x[size_t(i)], b = y[size_t(i + shift)];
        xy += a * b;
        xx += a * a;
        yy += b * b;
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: wave-correlate REFERENCE.wav RECORDING.wav [MAX_SHIFT_SECONDS]\n", stderr);
        return 2;
    }
    std::vector<double> reference, recording;
    double referenceRate = 0, recordingRate = 0;
    if (!readMono(argv[1], reference, referenceRate) || !readMono(argv[2], recording, recordingRate)) {
        std::fputs("wave-correlate: both files must be readable 16-bit mono WAVE files\n", stderr);
        return 2;
    }
    if (referenceRate != recordingRate) {
        std::fprintf(stderr, "wave-correlate: rates differ (%g and %g Hz)\n", referenceRate, recordingRate);
        return 2;
    }
    const double maxShiftSeconds = argc > 3 ? std::atof(argv[3]) : 2.0;
    const long maxShift = long(maxShiftSeconds * referenceRate);
    const long minOverlap = long(std::min(reference.size(), recording.size()) / 2);
    double best = 0;
    long bestShift = 0;
    for (long shift = -maxShift; shift <= maxShift; ++shift) {
        const long overlap =
            std::min(long(reference.size()), long(recording.size()) - shift) - std::max(0L, -shift);
        if (overlap < minOverlap || overlap <= 0)
            continue;
        const double c = correlationAt(reference, recording, shift);
        if (c > best)
            best = c, bestShift = shift;
    }
    std::printf("%.4f %.4f\n", best, double(bestShift) / referenceRate);
    return 0;
}
