#include "vfx/bridge/Distorter.h"

#include "vfx/audioio/file/InputWaveFile.h"
#include "vfx/audioio/file/OutputWaveFile.h"
#include "vfx/spectral/effects/PitchShifter.h"
#include "vfx/spectral/engine/StandaloneModuleProcessor.h"
#include "vfx/utility/Log.h"

#include "platform/foundation/Mutex.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

namespace {

using Processor = VFX::Spectral::Engine::StandaloneModuleProcessor<VFX::Spectral::Effects::PitchShifter>;

constexpr unsigned fftSize = 2048;
constexpr unsigned overlapFactor = 4;
constexpr unsigned hopSize = fftSize / overlapFactor;
constexpr unsigned latency = fftSize - hopSize;

platform::Mutex documentsMutex;
std::string documentsOverride WT_GUARDED_BY(documentsMutex);

// The recording streams through the engine in blocks of whole hops, which
// gives the same samples as one call over the whole recording (the engine
// carries its state across calls that end on hop boundaries) while the
// samples stay in cache and no recording-sized block is ever touched.
constexpr std::size_t blockFrames = 32 * hopSize;

} // namespace

void Distorter::setDocumentsDirectory(const std::string& directory)
{
    platform::MutexLock lock(documentsMutex);
    documentsOverride = directory;
}

std::string Distorter::documentsDirectory()
{
    {
        platform::MutexLock lock(documentsMutex);
        if (!documentsOverride.empty())
            return documentsOverride;
    }
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/Documents";
}

std::string getOutputFilePath(const std::string& name)
{
    return Distorter::documentsDirectory() + "/" + name;
}

std::optional<std::string> Distorter::distort(const std::string& inputPath, int semitones, int wetness, int gain)
{
    const Processor::Pointer processor = Processor::create();
    if (!processor) {
        VFX::Utility::log("Failed");
        return std::nullopt;
    }
    VFX::AudioIO::InputWaveFile reader;
    if (reader.open(inputPath.c_str()) != nullptr) {
        VFX::Utility::log("Failed to open main input file");
        return std::nullopt;
    }
    const unsigned channels = reader.numberOfChannels();
    const std::size_t frames = reader.remainingSampleFrames();
    const std::uint32_t sampleRate = reader.sampleRate();

    // The engine's output trails its input by `latency` frames: feed that much
    // silence after the recording (up to a whole hop, so that every frame is
    // complete) and drop as many frames from the start of the output. The
    // result is time-aligned with the input and nothing at its end is lost.
    const std::size_t processedFrames = (frames + latency + hopSize - 1) / hopSize * hopSize;
    std::vector<float> block;
    try {
        // A short recording needs no more than its own length.
        block.resize(std::min(blockFrames, processedFrames) * channels);
    } catch (const std::bad_alloc&) {
        VFX::Utility::log("Out of memory");
        return std::nullopt;
    }

    processor->effectParameterValues().semitones.setValue(static_cast<float>(semitones));
    processor->baseParameterValues().wet.setValue(static_cast<float>(wetness));
    processor->baseParameterValues().gain.setValue(static_cast<float>(gain));
    if (!processor->setup(channels, sampleRate, fftSize, overlapFactor, VFX::Math::Constants::Window::Hann)) {
        VFX::Utility::log("Out of memory");
        return std::nullopt;
    }

    char name[64];
    std::snprintf(name, sizeof name, "output-%d-%d.wav", semitones, wetness);
    const std::string path = getOutputFilePath(name);
    VFX::AudioIO::OutputWaveFile writer;
    if (const char* error = writer.create(path.c_str(), static_cast<std::uint8_t>(channels), sampleRate)) {
        std::fprintf(stderr, "Failed to create output file: %s (%s, errno: %d).\n", path.c_str(), error, errno);
        return std::nullopt;
    }

    const std::clock_t start = std::clock();
    const char* error = nullptr;
    std::size_t written = 0;
    for (std::size_t processed = 0; processed < processedFrames && error == nullptr;) {
        const std::size_t count = std::min(block.size() / channels, processedFrames - processed);
        const std::size_t read = reader.remainingSampleFrames() > 0 ? reader.read(block.data(), count) : 0;
        std::fill(block.begin() + static_cast<std::ptrdiff_t>(read * channels), block.end(), 0.0f);
        processor->process(block.data(), nullptr, block.data(), static_cast<std::uint32_t>(count));
        const std::size_t skipped = processed < latency ? std::min<std::size_t>(latency - processed, count) : 0;
        const std::size_t kept = std::min(count - skipped, frames - written);
        error = writer.write(block.data() + skipped * channels, kept);
        written += kept;
        processed += count;
    }
    const std::clock_t end = std::clock();
    if (error == nullptr)
        error = writer.close();
    if (error != nullptr) {
        std::fprintf(stderr, "Failed to write output file: %s (%s, errno: %d).\n", path.c_str(), error, errno);
        return std::nullopt;
    }
    const float dataMilliseconds = static_cast<float>(frames) * 1000.0f / static_cast<float>(processor->sampleRate());
    const float processingMilliseconds = static_cast<float>(end - start) * 1000.0f / CLOCKS_PER_SEC;
    VFX::Utility::log("Done: %.2f ms of data, %.2f ms processing time (%.2f ratio, %.0f ksamples/second).\n",
        static_cast<double>(dataMilliseconds), static_cast<double>(processingMilliseconds),
        static_cast<double>(dataMilliseconds / processingMilliseconds),
        static_cast<double>(static_cast<float>(channels * frames) / processingMilliseconds));
    VFX::Utility::log("%s WRITTEN", path.c_str());
    return std::string(name);
}
