/*
 * Reads a mono 16-bit recording block by block, feeds each block to LAME and appends the result to
 * the MP3 file. The input and the encoder settings are checked before the output is opened.
 * Failures inside the loop set a reason and leave it, so that closing, removing the partial file
 * and reporting happen in one place.
 */
#include "app/audio/Mp3Export.h"

#include "platform/audio/AudioFile.h"

#include <lame/lame.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace app {
namespace {

// A full block needs at most 8,192 × 1.25 + 7,200 = 17,440 bytes of output, so one buffer serves
// the whole export.
constexpr uint32_t kSamplesPerRead = 8192;
// The encoder's documented worst case for n samples is 1.25 n + 7200 bytes.
constexpr size_t kMp3BufferBytes = kSamplesPerRead * 5 / 4 + 7200;

struct LameClose {
    void operator()(lame_global_flags* flags) const { lame_close(flags); }
};
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool fail(std::string* error, std::string reason) {
    if (error)
        *error = std::move(reason);
    return false;
}

} // namespace

bool exportWaveToMp3(const std::string& wavePath, const std::string& mp3Path, std::string* error) {
    platform::AudioStatus status = platform::AudioStatus::Ok;
    const auto wave = platform::AudioFile::open(wavePath, &status);
    if (!wave)
        return fail(error, wavePath + ": " + platform::describeAudioStatus(status));
    const auto& format = wave->dataFormat();
    if (!format.isPcm16() || format.channelsPerFrame != 1)
        return fail(error, wavePath + ": not a 16-bit mono recording");

    std::unique_ptr<lame_global_flags, LameClose> lame(lame_init());
    if (!lame)
        return fail(error, "the MP3 encoder could not start");
    lame_set_in_samplerate(lame.get(), int(format.sampleRate));
    lame_set_num_channels(lame.get(), 1);
    lame_set_VBR(lame.get(), vbr_default);
    if (lame_init_params(lame.get()) < 0)
        return fail(error, "the MP3 encoder refused the recording's format");

    // "wb" empties an existing file, so this comes after the checks: a refused recording leaves an
    // earlier MP3 untouched.
    std::unique_ptr<std::FILE, FileClose> out(std::fopen(mp3Path.c_str(), "wb"));
    if (!out)
        return fail(error, mp3Path + ": cannot be created");

    std::vector<short> samples(kSamplesPerRead);
    std::vector<unsigned char> mp3(kMp3BufferBytes);
    int64_t position = 0;
    bool ok = true;
    std::string reason;
    for (;;) {
        // Reset on each pass, because readPackets overwrites it with the number read. 20,000
        // samples come as 8,192, 8,192 and 3,616; the next read gives 0, which selects the flush
        // and then ends the loop.
        uint32_t count = kSamplesPerRead;
        if (wave->readPackets(position, &count, samples.data()) != platform::AudioStatus::Ok) {
            ok = false;
            reason = wavePath + ": read error";
            break;
        }
        position += count;
        const int bytes = count > 0 ? lame_encode_buffer(lame.get(), samples.data(), nullptr, int(count),
                                                         mp3.data(), int(mp3.size()))
                                    : lame_encode_flush(lame.get(), mp3.data(), int(mp3.size()));
        if (bytes < 0) {
            ok = false;
            reason = "the MP3 encoder failed (" + std::to_string(bytes) + ")";
            break;
        }
        if (bytes > 0 && std::fwrite(mp3.data(), 1, size_t(bytes), out.get()) != size_t(bytes)) {
            ok = false;
            reason = mp3Path + ": write error";
            break;
        }
        if (count == 0)
            break;
    }
    // release() keeps the deleter from closing the file a second time. Buffered data may fail to
    // reach the disk only here, so the result counts, but an earlier reason is kept.
    if (std::fclose(out.release()) != 0 && ok) {
        ok = false;
        reason = mp3Path + ": write error";
    }
    if (!ok) {
        std::remove(mp3Path.c_str());
        return fail(error, reason);
    }
    return true;
}

} // namespace app
