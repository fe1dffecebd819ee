#include "vfx/bridge/Distorter.h"

#include "vfx/audioio/file/InputWaveFile.h"
#include "vfx/audioio/file/OutputWaveFile.h"
#include "vfx/spectral/effects/PitchShifter.h"
#include "vfx/spectral/engine/StandaloneModuleProcessor.h"
#include "vfx/utility/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <sys/mman.h>

namespace {

using Processor = VFX::Spectral::Engine::StandaloneModuleProcessor<VFX::Spectral::Effects::PitchShifter>;

constexpr unsigned fftSize = 2048;
constexpr unsigned overlapFactor = 4;
constexpr unsigned hopSize = fftSize / overlapFactor;
constexpr unsigned latency = fftSize - hopSize;

std::mutex documentsMutex;
std::string documentsOverride;

struct FreeDeleter {
    void operator()(float* block) const { std::free(block); }
};
using SampleBlock = std::unique_ptr<float[], FreeDeleter>;

// A block for a whole recording, on huge pages where the system offers them:
// a recording is megabytes, and touching it page by page costs more than the
// processing itself on virtual machines.
SampleBlock allocateSamples(std::size_t count)
{
    constexpr std::size_t hugePage = 2u << 20;
    const std::size_t bytes = (count * sizeof(float) + hugePage - 1) / hugePage * hugePage;
    void* block = nullptr;
    if (::posix_memalign(&block, hugePage, bytes) != 0)
        return nullptr;
    ::madvise(block, bytes, MADV_HUGEPAGE);
    return SampleBlock(static_cast<float*>(block));
}

} // namespace

void Distorter::setDocumentsDirectory(const std::string& directory)
{
    std::lock_guard lock(documentsMutex);
    documentsOverride = directory;
}

std::string Distorter::documentsDirectory()
{
    {
        std::lock_guard lock(documentsMutex);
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
    const std::size_t sampleCount = processedFrames * channels;
    if (processedFrames > std::numeric_limits<std::uint32_t>::max()
        || sampleCount > std::numeric_limits<std::uint32_t>::max() / sizeof(float)) {
        VFX::Utility::log("Out of memory");
        return std::nullopt;
    }
    // One block serves as input and output: the engine reads each stretch of
    // a call before it writes the same stretch.
    const SampleBlock samples = allocateSamples(sampleCount);
    if (!samples) {
        VFX::Utility::log("Out of memory");
        return std::nullopt;
    }
    const std::size_t read = reader.read(samples.get(), frames);
    std::fill(samples.get() + read * channels, samples.get() + sampleCount, 0.0f);

    processor->effectParameterValues().semitones.setValue(static_cast<float>(semitones));
    processor->baseParameterValues().wet.setValue(static_cast<float>(wetness));
    processor->baseParameterValues().gain.setValue(static_cast<float>(gain));
    if (!processor->setup(channels, sampleRate, fftSize, overlapFactor, VFX::Math::Constants::Window::Hann)) {
        VFX::Utility::log("Out of memory");
        return std::nullopt;
    }

    const std::clock_t start = std::clock();
    processor->process(samples.get(), nullptr, samples.get(), static_cast<std::uint32_t>(processedFrames));
    const std::clock_t end = std::clock();
    const float dataMilliseconds = static_cast<float>(frames) * 1000.0f / static_cast<float>(processor->sampleRate());
    const float processingMilliseconds = static_cast<float>(end - start) * 1000.0f / CLOCKS_PER_SEC;
    VFX::Utility::log("Done: %.2f ms of data, %.2f ms processing time (%.2f ratio, %.0f ksamples/second).\n",
        static_cast<double>(dataMilliseconds), static_cast<double>(processingMilliseconds),
        static_cast<double>(dataMilliseconds / processingMilliseconds),
        static_cast<double>(static_cast<float>(channels * frames) / processingMilliseconds));

    char name[64];
    std::snprintf(name, sizeof name, "output-%d-%d.wav", semitones, wetness);
    const std::string path = getOutputFilePath(name);
    VFX::AudioIO::OutputWaveFile writer;
    if (const char* error = writer.create(path.c_str(), static_cast<std::uint8_t>(channels), sampleRate)) {
        std::fprintf(stderr, "Failed to create output file: %s (%s, errno: %d).\n", path.c_str(), error, errno);
        return std::nullopt;
    }
    const char* error = writer.write(samples.get() + std::size_t{latency} * channels, frames);
    if (error == nullptr)
        error = writer.close();
    if (error != nullptr) {
        std::fprintf(stderr, "Failed to write output file: %s (%s, errno: %d).\n", path.c_str(), error, errno);
        return std::nullopt;
    }
    VFX::Utility::log("%s WRITTEN", path.c_str());
    return std::string(name);
}
