// Headless use of the audio engine.
//
//   audio-tool record MICROPHONE.wav [--seconds S] [--voice-message] [--dir DIR]
//       Records the microphone file, as the simulated microphone hears it, into
//       DIR/recording.wav (44,100 Hz, or 8,000 Hz for a voice message) for S
//       seconds (default: the file's length) and prints the trim times.
//   audio-tool play FILE.wav SPEAKER.wav
//       Plays a recording to the simulated speaker, written to SPEAKER.wav.
//
// Both run on the virtual clock (instantly) unless --real-time is given;
// --device uses the real microphone or speaker instead of the files.

#include "app/audio/AudioEngine.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioQueue.h"
#include "platform/audio/AudioSystem.h"
#include "platform/foundation/Clock.h"
#include "platform/runloop/Deadline.h"
#include "platform/runloop/RunLoop.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string command;
    std::vector<std::string> files;
    double seconds = 0;
    bool voiceMessage = false;
    bool realTime = false;
    bool device = false;
    std::string directory = ".";
};

int usage() {
    std::fprintf(stderr, "usage: audio-tool record MICROPHONE.wav [--seconds S] [--voice-message] [--dir "
                         "DIR] [--real-time] [--device]\n"
                         "       audio-tool play FILE.wav SPEAKER.wav [--real-time] [--device]\n");
    return 2;
}

bool parse(int argc, char** argv, Options& options) {
    if (argc < 2)
        return false;
    options.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            char* end = nullptr;
            options.seconds = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(options.seconds > 0 && options.seconds < 3600))
                return false;
        } else if (arg == "--dir" && i + 1 < argc) {
            options.directory = argv[++i];
        } else if (arg == "--voice-message") {
            options.voiceMessage = true;
        } else if (arg == "--real-time") {
            options.realTime = true;
        } else if (arg == "--device") {
            options.device = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return false;
        } else {
            options.files.push_back(arg);
        }
    }
    return true;
}

// Runs the main run loop until `done` holds or `limit` seconds pass, moving
// the virtual clock along when it is in use.
bool runUntil(const std::function<bool()>& done, double limit) {
    auto loop = platform::RunLoop::current();
    if (!platform::Clock::isVirtual())
        return loop->runUntil(done, limit);
    constexpr int64_t kStep = 5'000'000;
    const int64_t end = platform::Clock::monotonicNanos() + int64_t(limit * 1e9);
    for (;;) {
        while (loop->runOnce(platform::RunLoop::kDefaultMode, platform::deadlineNow()) ==
               platform::RunLoop::RunResult::HandledSource) {
        }
        if (done())
            return true;
        if (platform::Clock::monotonicNanos() >= end)
            return false;
        platform::Clock::advance(kStep);
    }
}

void runFor(double seconds) {
    const int64_t end = platform::Clock::monotonicNanos() + int64_t(seconds * 1e9);
    runUntil([end] { return platform::Clock::monotonicNanos() >= end; }, seconds + 1);
}

void configure(const Options& options, const std::string& microphone, const std::string& speaker) {
    platform::AudioConfiguration configuration = platform::AudioConfiguration::simulated(microphone, speaker);
    if (options.device)
        configuration.backend = platform::AudioConfiguration::Backend::Device;
    platform::AudioSystem::configure(configuration);
}

int record(const Options& options) {
    if (options.files.size() != 1)
        return usage();
    const std::string& microphone = options.files[0];
    double seconds = options.seconds;
    if (!options.device) {
        platform::AudioStatus status = platform::AudioStatus::Ok;
        const auto file = platform::AudioFile::open(microphone, &status);
        if (!file) {
            std::fprintf(stderr, "audio-tool: %s: %s\n", microphone.c_str(),
                         platform::describeAudioStatus(status));
            return 1;
        }
        if (seconds == 0)
            seconds = file->durationSeconds();
    }
    if (seconds <= 0) {
        std::fprintf(stderr, "audio-tool: say how long to record with --seconds\n");
        return 2;
    }
    configure(options, options.device ? std::string() : microphone, {});
    const std::string path = (std::filesystem::path(options.directory) / "recording.wav").string();
    app::AudioEngine engine(path);
    engine.setHighQualityRecording(!options.voiceMessage);
    engine.startRecordingToDisk();
    if (!engine.isRecording()) {
        std::fprintf(stderr, "audio-tool: the recording did not start\n");
        return 1;
    }
    runFor(seconds);
    engine.stopRecordingToDisk();

    const auto recorded = platform::AudioFile::open(path);
    std::printf("recording: %s\n", engine.getFileURL().path().c_str());
    if (recorded)
        std::printf("length: %.3f s at %.0f Hz\n", recorded->durationSeconds(),
                    recorded->dataFormat().sampleRate);
    std::printf("silent: %s\n", engine.clipWasSilent() ? "yes" : "no");
    std::printf("start trim: %.3f s\n", engine.startTrimTime());
    std::printf("end trim: %.3f s\n", engine.endTrimTime());
    return recorded ? 0 : 1;
}

int play(const Options& options) {
    if (options.files.size() != (options.device ? 1u : 2u))
        return usage();
    const std::string& file = options.files[0];
    configure(options, {}, options.device ? std::string() : options.files[1]);
    app::AudioEngine engine(file);
    engine.startPlayingFromDisk();
    if (!engine.isPlaying()) {
        std::fprintf(stderr, "audio-tool: %s could not be played\n", file.c_str());
        return 1;
    }
    // The engine stops playing when it reads the end of the file; the speaker
    // falls silent once what was queued has played.
    const bool ended = runUntil(
        [&] { return !engine.isPlaying() && platform::AudioQueue::runningOutputQueues() == 0; }, 24 * 3600);
    if (!options.device)
        std::printf("speaker: %s (%lld frames)\n", options.files[1].c_str(),
                    platform::AudioSystem::simulatedSpeakerFrames());
    return ended ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options))
        return usage();
    if (!options.realTime && !options.device)
        platform::Clock::useVirtual();
    if (options.command == "record")
        return record(options);
    if (options.command == "play")
        return play(options);
    return usage();
}
