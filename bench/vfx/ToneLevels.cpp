/*
 * Makes sine tones with sox, shifts each by several intervals with three external commands, and
 * expresses each result's RMS level in dB of its input. A separate Python run per shift supplies
 * the levels expected from the described algorithm. compareToneLevels drives it all through one
 * temporary directory: it fills a table row per shift and tone, then condenses the +6 results into
 * two summary rows. A tool that fails leaves an empty optional, which prints as a dash and stays
 * out of the statistics.
 */
#include "ToneLevels.h"

#include "common/ProcessTiming.h"
#include "common/SummaryTable.h"
#include "vfx/audioio/file/InputWaveFile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace vfx_bench {
namespace {

// Whole numbers, because each tone also serves as a map key and as part of a file name. The
// summary rows spell out 440-1500 Hz as text, so a change here needs one there.
constexpr std::array<int, 4> kTones{440, 500, 1000, 1500};
// The summary rows look up shift 6, so it has to stay in this list.
constexpr std::array<int, 4> kShifts{6, 3, 12, -6};
// Must stay above 1.75 s, where the measuring window in levelOf ends; a shorter tone would yield
// no level.
constexpr double kToneSeconds = 2.0;
constexpr std::uint32_t kSampleRate = 44100;

// The level, in dB of the input's, over the steady middle second of a
// 2-second tone (the tools' start and end effects left out).
std::optional<double> levelOf(const std::string& output, const std::string& input)
{
    // A true result from open counts as failure. Only mono files are accepted, since the window
    // below counts samples as frames.
    const auto rms = [](const std::string& path) -> std::optional<double> {
        VFX::AudioIO::InputWaveFile reader;
        if (reader.open(path.c_str()) || reader.numberOfChannels() != 1)
            return std::nullopt;
        // The buffer is cut to the count actually read, so a short read cannot add trailing zeros
        // to the level.
        std::vector<float> samples(reader.remainingSampleFrames());
        samples.resize(reader.read(samples.data(), samples.size()));
        // Samples 33075 up to 77175, exactly one second at 44.1 kHz. The file's own rate is not
        // consulted.
        const auto begin = static_cast<std::size_t>(0.75 * kSampleRate), end = static_cast<std::size_t>(1.75 * kSampleRate);
        if (samples.size() < end)
            return std::nullopt;
        double sum = 0;
        for (std::size_t i = begin; i < end; ++i)
            sum += double(samples[i]) * samples[i];
        return std::sqrt(sum / double(end - begin));
    };
    const auto out = rms(output), in = rms(input);
    // A silent file has no level in dB: zero would mean a division by zero or the logarithm of
    // zero.
    if (!out || !in || *in <= 0 || *out <= 0)
        return std::nullopt;
    // Amplitude ratio to dB: an output at half the input's RMS gives about -6.02.
    return 20 * std::log10(*out / *in);
}

// The described algorithm's levels at one shift for every tone, from the NumPy reference.
std::map<int, double> referenceLevels(int shift, const std::filesystem::path& directory)
{
    const std::string listing = (directory / "reference.txt").string();
    // After bash -c and the script, the next argument becomes $0 and the one after it $1: here the
    // reference script's path and the shift. The shell is there for the output redirection.
    std::string command = "/usr/bin/python3 \"$0\" \"$1\"";
    std::vector<std::string> arguments{"bash", "-c", "", PITCH_REFERENCE_PATH, std::to_string(shift)};
    for (std::size_t i = 0; i < kTones.size(); ++i) {
        // Tones start at $2, so i = 0 adds "$2", which expands to 440.
        command += " \"$" + std::to_string(i + 2) + "\"";
        arguments.push_back(std::to_string(kTones[i]));
    }
    // Fills the slot left empty above, now that the command has one placeholder per tone.
    arguments[2] = command + " > '" + listing + "'";
    std::map<int, double> levels;
    // An empty map stands for "no reference", and the caller then prints dashes.
    if (!bench::runProcess(arguments).succeeded)
        return levels;
    std::ifstream in(listing);
    double tone = 0, level = 0;
    // Reads pairs of tone and level until one fails to parse; the tone is cut to an int to match
    // the keys looked up from kTones.
    while (in >> tone >> level)
        levels[int(tone)] = level;
    return levels;
}

struct Shifter {
    const char* name;
    // The command shifting input by the semitones into output.
    std::vector<std::string> (*command)(const std::string& input, const std::string& output, int semitones,
        const std::filesystem::path& directory);
    // Where the command leaves its output (the bridge names its own).
    std::string (*outputOf)(const std::filesystem::path& directory, int semitones);
};

// The unnamed shift keeps the signature outputOf requires. sox and rubberband share this one file.
std::string ownOutput(const std::filesystem::path& directory, int)
{
    return (directory / "shifted.wav").string();
}

const std::array<Shifter, 3> shifters{{
    {"bridge",
        [](const std::string& input, const std::string&, int semitones, const std::filesystem::path& directory) {
            return std::vector<std::string>{VFX_DISTORT_PATH, input, directory.string(), std::to_string(semitones)};
        },
        [](const std::filesystem::path& directory, int semitones) {
            // Has to match the name the driver writes: a shift of -6 gives output--6-100.wav.
            return (directory / ("output-" + std::to_string(semitones) + "-100.wav")).string();
        }},
    {"sox",
        [](const std::string& input, const std::string& output, int semitones, const std::filesystem::path&) {
            // sox takes cents, 100 to a semitone, so 6 becomes 600.
            return std::vector<std::string>{"sox", input, output, "pitch", std::to_string(semitones * 100)};
        },
        ownOutput},
    {"rubberband",
        [](const std::string& input, const std::string& output, int semitones, const std::filesystem::path&) {
            return std::vector<std::string>{"rubberband", "-p", std::to_string(semitones), input, output};
        },
        ownOutput},
}};

std::string range(const std::vector<double>& levels)
{
    if (levels.empty())
        return "failed";
    const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
    return bench::formatted("%+.1f .. %+.1f dB", *low, *high);
}

double spread(const std::vector<double>& levels)
{
    const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
    // For an empty list both iterators are the end, so emptiness is checked before either is
    // dereferenced.
    return levels.empty() ? 0 : *high - *low;
}

} // namespace

void compareToneLevels()
{
    const auto directory = std::filesystem::temp_directory_path() / ("vfx-levels-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    ::setenv("XDG_CACHE_HOME", (directory / "cache").c_str(), 1);
    std::printf("\nLevel of pure tones (amplitude 0.5, 2 s), dB of the input over the middle second; %s at the start\n",
        bench::machineLoad().c_str());
    std::printf("  %9s %7s %9s %11s %8s %11s\n", "semitones", "tone Hz", "bridge", "described", "sox", "rubberband");
    // Per shift: every tool's levels, and how far the bridge is from the described algorithm.
    std::map<int, std::array<std::vector<double>, 4>> levels;
    double furthest = 0;
    // Tells a true distance of 0.00 dB from having had nothing to compare.
    bool compared = false;
    for (const int shift : kShifts) {
        const std::map<int, double> reference = referenceLevels(shift, directory);
        for (const int tone : kTones) {
            const std::string input = (directory / ("tone-" + std::to_string(tone) + ".wav")).string();
            // Each tone is made during the first shift and reused by the later ones.
            if (!std::filesystem::exists(input)
                && !bench::runProcess({"sox", "-n", "-r", std::to_string(kSampleRate), "-b", "16", "-c", "1", input, "synth",
                                          bench::formatted("%g", kToneSeconds), "sine", std::to_string(tone), "vol", "0.5"})
                        .succeeded) {
                std::printf("  levels skipped: sox cannot make the tones\n");
                std::filesystem::remove_all(directory);
                return;
            }
            std::array<std::optional<double>, 3> measured;
            for (std::size_t t = 0; t < shifters.size(); ++t) {
                const std::string output = shifters[t].outputOf(directory, shift);
                // Without this, a tool that wrote nothing could be credited with the file left by
                // the previous tool or tone.
                std::filesystem::remove(output);
                if (bench::runProcess(shifters[t].command(input, output, shift, directory)).succeeded)
                    measured[t] = levelOf(output, input);
            }
            const auto described = reference.find(tone);
            const auto cell = [](const std::optional<double>& level) {
                return level ? bench::formatted("%+.2f", *level) : std::string("-");
            };
            // The temporary strings behind these c_str() calls live until the whole printf
            // statement ends.
            std::printf("  %+9d %7d %9s %11s %8s %11s\n", shift, tone, cell(measured[0]).c_str(),
                described == reference.end() ? "-" : bench::formatted("%+.2f", described->second).c_str(),
                cell(measured[1]).c_str(), cell(measured[2]).c_str());
            for (std::size_t t = 0; t < shifters.size(); ++t)
                if (measured[t])
                    levels[shift][t].push_back(*measured[t]);
            if (described != reference.end()) {
                // Slot 3 holds the described levels, after slots 0 to 2 in the order of shifters.
                levels[shift][3].push_back(described->second);
                if (measured[0]) {
                    furthest = std::max(furthest, std::abs(*measured[0] - described->second));
                    compared = true;
                }
            }
        }
    }
    std::printf("  the bridge is within %.2f dB of the described algorithm at every tone and shift%s; %s at the end\n",
        furthest, compared ? "" : " (no reference: is python3-numpy installed?)", bench::machineLoad().c_str());
    const auto& at6 = levels[6];
    bench::printRow({"voice effect: pure-tone level at +6 semitones (440-1500 Hz)", range(at6[0]),
        "described algorithm (NumPy) " + range(at6[3]),
        compared ? bench::formatted("%.2f dB apart", furthest) : std::string("no reference"), "the described algorithm's",
        bench::Compared::WholeProcesses});
    bench::printRow({"voice effect: pure-tone level at +6 semitones (440-1500 Hz)", range(at6[0]), "sox " + range(at6[1]),
        bench::formatted("spread %.1f vs %.1f dB", spread(at6[0]), spread(at6[1])), "", bench::Compared::WholeProcesses});
    ::unsetenv("XDG_CACHE_HOME");
    std::filesystem::remove_all(directory);
}

} // namespace vfx_bench
