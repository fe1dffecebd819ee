// Voice-effect engine benchmarks.
//
// First a comparison of whole processes, in one run, on the same 30-second
// mono 44.1 kHz speech file (spoken by espeak-ng): the bridge's whole road
// (start, read, shift by +6 semitones, write, exit) in a small driver
// (vfx_distort) against `sox ... pitch 600` and `rubberband -p 6`. Each is
// timed the same way, from outside (CPU of the reaped child), in interleaved
// rounds; the figures are medians and each ratio is the median of the ratios
// of one round. The start-up is reported apart: the same three commands on a
// 50 ms file. The driver keeps its FFT wisdom in a cache directory of the
// benchmark's own, so the first (uncounted) round pays for measuring the plans
// and is reported as such. Then the output level of pure tones at a few
// shifts (ToneLevels.h), beside the engine's described algorithm and the
// reference tools, and last the processing alone, as registered benchmarks
// reporting how many times faster than real time it runs.

#include "ToneLevels.h"
#include "common/ProcessTiming.h"
#include "common/SummaryTable.h"
#include "vfx/spectral/effects/PitchShifter.h"
#include "vfx/spectral/engine/StandaloneModuleProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Processor = VFX::Spectral::Engine::StandaloneModuleProcessor<VFX::Spectral::Effects::PitchShifter>;

constexpr double speechSeconds = 30.0;
constexpr std::uint32_t sampleRate = 44100;
constexpr int rounds = 11;

bool makeSpeech(const std::filesystem::path& directory)
{
    const std::string spoken = (directory / "spoken.wav").string();
    const std::string text = "Hello, this is the walkie talkie. The quick brown fox jumps over the lazy dog. "
                             "Can you hear me? Over. Every message is a little adventure, so speak clearly and slowly.";
    return bench::runProcess({"espeak-ng", "-w", spoken, text}).succeeded
        && bench::runProcess({"sox", spoken, "-r", "44100", "-b", "16", "-c", "1", (directory / "speech.wav").string(),
                                 "repeat", "10", "trim", "0", "30"})
               .succeeded
        && bench::runProcess({"sox", (directory / "speech.wav").string(), (directory / "short.wav").string(), "trim",
                                 "0", "0.05"})
               .succeeded;
}

struct Tool {
    const char* name;
    std::vector<std::string> (*command)(const std::string& input, const std::filesystem::path& directory);
};

const std::array<Tool, 3> tools{{
    {"bridge (vfx_distort)",
        [](const std::string& input, const std::filesystem::path& directory) {
            return std::vector<std::string>{VFX_DISTORT_PATH, input, directory.string(), "6"};
        }},
    {"sox pitch 600",
        [](const std::string& input, const std::filesystem::path& directory) {
            return std::vector<std::string>{"sox", input, (directory / "sox.wav").string(), "pitch", "600"};
        }},
    {"rubberband -p 6",
        [](const std::string& input, const std::filesystem::path& directory) {
            return std::vector<std::string>{"rubberband", "-p", "6", input, (directory / "rubberband.wav").string()};
        }},
}};

void compareWithReferenceTools()
{
    const auto directory = std::filesystem::temp_directory_path() / ("vfx-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    if (!makeSpeech(directory)) {
        std::printf("comparison skipped: espeak-ng or sox failed\n");
        std::filesystem::remove_all(directory);
        return;
    }
    ::setenv("XDG_CACHE_HOME", (directory / "cache").c_str(), 1);
    const std::string speech = (directory / "speech.wav").string();
    const std::string shortFile = (directory / "short.wav").string();
    std::printf("Whole processes, 30 s of 44.1 kHz speech, +6 semitones; %s at the start\n", bench::machineLoad().c_str());

    const auto first = bench::runProcess(tools[0].command(speech, directory));
    std::array<bool, 3> available{};
    for (std::size_t t = 0; t < tools.size(); ++t)
        available[t] = bench::runProcess(tools[t].command(shortFile, directory)).succeeded;
    if (!first.succeeded || !available[0]) {
        std::printf("comparison skipped: the bridge failed\n");
        std::filesystem::remove_all(directory);
        return;
    }
    std::array<std::vector<double>, 3> cpu, wall, startup, faster;
    for (int round = 0; round < rounds; ++round) {
        std::array<double, 3> thisRound{};
        for (std::size_t i = 0; i < tools.size(); ++i) {
            const std::size_t t = (i + static_cast<std::size_t>(round)) % tools.size(); // rotate the order
            if (!available[t])
                continue;
            const auto whole = bench::runProcess(tools[t].command(speech, directory));
            const auto small = bench::runProcess(tools[t].command(shortFile, directory));
            if (!whole.succeeded || !small.succeeded) {
                available[t] = false;
                continue;
            }
            thisRound[t] = whole.cpuSeconds;
            cpu[t].push_back(whole.cpuSeconds);
            wall[t].push_back(whole.wallSeconds);
            startup[t].push_back(small.cpuSeconds);
        }
        for (std::size_t t = 1; t < tools.size(); ++t)
            if (available[t] && thisRound[0] > 0)
                faster[t].push_back(thisRound[t] / thisRound[0]);
    }
    std::printf("  first bridge process (measures its FFT plans)  %7.4f s CPU\n", first.cpuSeconds);
    std::printf("  %-22s %12s %17s %12s %16s %18s\n", "median of 11 rounds", "CPU s", "CPU min-max s", "wall s",
        "start-up CPU s", "bridge faster by");
    const char* goals[] = {"", " (goal 5x)", " (goal 25x)"};
    const double goalFactors[] = {1, 5, 25};
    for (std::size_t t = 0; t < tools.size(); ++t) {
        if (!available[t]) {
            std::printf("  %-22s failed or not installed\n", tools[t].name);
            continue;
        }
        char ratio[48] = "";
        if (t > 0)
            std::snprintf(ratio, sizeof ratio, "%.1fx%s", bench::median(faster[t]), goals[t]);
        const bench::Spread cpuSpread = bench::spreadOf(cpu[t]);
        std::printf("  %-22s %12.4f %8.4f-%.4f %12.4f %16.4f %18s\n", tools[t].name, cpuSpread.median, cpuSpread.least,
            cpuSpread.most,
            bench::median(wall[t]), bench::median(startup[t]), ratio);
        if (t > 0)
            bench::printRow({"voice effect: 30 s of speech +6 semitones, CPU",
                bench::formatted("%.4f s", bench::median(cpu[0])),
                bench::formatted("%s %.4f s", tools[t].name, bench::median(cpu[t])),
                bench::ratioText(1 / bench::median(faster[t])),
                bench::formatted("<= %.2fx (%gx faster)", 1 / goalFactors[t], goalFactors[t]),
                bench::Compared::WholeProcesses});
    }
    std::printf("  bridge: %.0fx real time as a whole process; %s at the end\n", speechSeconds / bench::median(cpu[0]),
        bench::machineLoad().c_str());
    std::fflush(stdout);
    ::unsetenv("XDG_CACHE_HOME");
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
    vfx_bench::compareToneLevels();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
