// Voice-effect engine benchmarks.
//
// First a comparison, in one run, on the same 30-second mono 44.1 kHz speech
// file (spoken by espeak-ng): the bridge's whole road (read, shift by +6
// semitones, write) against `sox ... pitch 600` and `rubberband -p 6`, each on
// one core, timed by the CPU time it used. Then the processing alone, as
// registered benchmarks reporting how many times faster than real time it runs.

#include "vfx/bridge/Distorter.h"
#include "vfx/spectral/effects/PitchShifter.h"
#include "vfx/spectral/engine/StandaloneModuleProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using Processor = VFX::Spectral::Engine::StandaloneModuleProcessor<VFX::Spectral::Effects::PitchShifter>;

constexpr double speechSeconds = 30.0;
constexpr std::uint32_t sampleRate = 44100;

double processSeconds(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// CPU seconds a shell command used (its children included); -1 when it failed.
double commandSeconds(const std::string& command)
{
    const double before = processSeconds(RUSAGE_CHILDREN);
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        return -1.0;
    return processSeconds(RUSAGE_CHILDREN) - before;
}

std::string makeSpeech(const std::filesystem::path& directory)
{
    const std::string spoken = (directory / "spoken.wav").string();
    const std::string speech = (directory / "speech.wav").string();
    const std::string text = "Hello, this is the walkie talkie. The quick brown fox jumps over the lazy dog. "
                             "Can you hear me? Over. Every message is a little adventure, so speak clearly and slowly.";
    if (std::system(("espeak-ng -w " + spoken + " \"" + text + "\"").c_str()) != 0
        || std::system(("sox " + spoken + " -r 44100 -b 16 -c 1 " + speech + " repeat 10 trim 0 30").c_str()) != 0)
        return {};
    return speech;
}

void compareWithReferenceTools()
{
    const auto directory = std::filesystem::temp_directory_path() / "vfx-bench";
    std::filesystem::create_directories(directory);
    const std::string speech = makeSpeech(directory);
    if (speech.empty()) {
        std::printf("comparison skipped: espeak-ng or sox failed\n");
        return;
    }
    Distorter::setDocumentsDirectory(directory.string());

    constexpr int rounds = 3;
    double bridge = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const double before = processSeconds(RUSAGE_SELF);
        if (!Distorter::distort(speech, 6, 100, 0)) {
            std::printf("comparison skipped: the bridge failed\n");
            return;
        }
        bridge = std::min(bridge, processSeconds(RUSAGE_SELF) - before);
    }
    double sox = 1e9, rubberband = 1e9;
    for (int i = 0; i < rounds; ++i) {
        sox = std::min(sox, commandSeconds("sox " + speech + " " + (directory / "sox.wav").string() + " pitch 600"));
        rubberband = std::min(rubberband,
            commandSeconds("rubberband -p 6 " + speech + " " + (directory / "rubberband.wav").string()));
    }
    std::printf("30 s of 44.1 kHz speech, +6 semitones, CPU seconds (best of %d):\n", rounds);
    std::printf("  bridge (read, shift, write)  %8.4f s  %7.0fx real time\n", bridge, speechSeconds / bridge);
    if (sox > 0)
        std::printf("  sox pitch 600                %8.4f s  bridge %.1fx faster (goal 4x)\n", sox, sox / bridge);
    else
        std::printf("  sox pitch 600                failed\n");
    if (rubberband > 0)
        std::printf("  rubberband -p 6              %8.4f s  bridge %.1fx faster (goal 20x)\n", rubberband,
            rubberband / bridge);
    else
        std::printf("  rubberband -p 6              not available (install rubberband-cli)\n");
    std::filesystem::remove_all(directory);
}

// The processing alone: a few seconds of a voice-like signal per iteration.
void processing(benchmark::State& state)
{
    const auto seconds = static_cast<std::size_t>(state.range(0));
    const float semitones = static_cast<float>(state.range(1));
    std::vector<float> input(seconds * sampleRate), output(input.size());
    for (std::size_t t = 0; t < input.size(); ++t) {
        const double time = static_cast<double>(t) / sampleRate;
        input[t] = static_cast<float>(0.3 * std::sin(2 * M_PI * 180 * time) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * time))
            + 0.1 * std::sin(2 * M_PI * 1270 * time));
    }
    for (auto _ : state) {
        auto processor = Processor::create();
        processor->effectParameterValues().semitones.setValue(semitones);
        processor->setup(1, sampleRate, 2048, 4, VFX::Math::Constants::Window::Hann);
        processor->process(input.data(), nullptr, output.data(), static_cast<std::uint32_t>(input.size()));
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["x_real_time"] = benchmark::Counter(static_cast<double>(seconds) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(processing)->Args({5, 6})->Args({5, 0})->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    compareWithReferenceTools();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
