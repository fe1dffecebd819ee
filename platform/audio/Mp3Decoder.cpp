// MP3 through libmpg123, fed from memory, decoded to 16-bit PCM.
#include "platform/audio/AudioDecoder.h"

#include <mpg123.h>

#include <memory>
#include <mutex>

namespace platform {
namespace {

std::optional<DecodedAudio> failMp3(std::string* error, const std::string& why) {
    if (error)
        *error = why;
    return std::nullopt;
}

// Runs on each way out of decodeMp3, early failures included.
struct HandleDeleter {
    void operator()(mpg123_handle* handle) const {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};

} // namespace

std::optional<DecodedAudio> AudioDecoder::decodeMp3(const std::vector<uint8_t>& bytes, std::string* error) {
    // The library is initialised once per process, even when several threads decode at the same
    // time.
    static std::once_flag initialised;
    std::call_once(initialised, [] { mpg123_init(); });
    int result = MPG123_OK;
    std::unique_ptr<mpg123_handle, HandleDeleter> handle(mpg123_new(nullptr, &result));
    if (!handle)
        return failMp3(error, "the MP3 decoder cannot start");
    mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Clears the default formats, so that only the 16-bit ones added below can come out. Reading
    // the output bytes as int16_t depends on this.
    mpg123_format_none(handle.get());
    for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
        mpg123_format(handle.get(), rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(handle.get()) != MPG123_OK)
        return failMp3(error, "the MP3 decoder cannot start");
    DecodedAudio audio;
    std::vector<unsigned char> out(16384);
    size_t done = 0;
    // The first call hands over the whole input. The later ones pass no input and fetch the next
    // block of output, up to 16384 bytes each.
    result = mpg123_decode(handle.get(), bytes.data(), bytes.size(), out.data(), out.size(), &done);
    for (;;) {
        if (result == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat(handle.get(), &rate, &channels, &encoding);
            // Zero channels means that no format has been seen yet. A repeated report of the same
            // format passes, but a different one is refused, because the result holds a single
            // rate and channel count for all its samples.
            if (audio.channels != 0 &&
                (audio.sampleRate != double(rate) || audio.channels != uint32_t(channels)))
                return failMp3(error, "MP3 stream changes its format midway");
            audio.sampleRate = double(rate);
            audio.channels = uint32_t(channels);
        }
        if (done > 0) {
            const auto* samples = reinterpret_cast<const int16_t*>(out.data());
            // The count is in bytes, two per sample, so a full block adds 8192 samples.
            audio.samples.insert(audio.samples.end(), samples, samples + done / 2);
            // Checked after each block, so an overlong stream stops here instead of being decoded
            // to its end in memory.
            if (audio.channels > 0 && double(audio.frameCount()) / audio.sampleRate > kMaxSeconds)
                return failMp3(error, "sound too long");
        }
        if (result == MPG123_ERR)
            return failMp3(error, std::string("broken MP3 data: ") + mpg123_strerror(handle.get()));
        // All the input was given at the start, so a request for more means the end of the stream.
        if (result == MPG123_NEED_MORE || result == MPG123_DONE)
            break;
        result = mpg123_decode(handle.get(), nullptr, 0, out.data(), out.size(), &done);
    }
    if (audio.channels == 0 || audio.samples.empty())
        return failMp3(error, "no MP3 audio found");
    audio.samples.resize(audio.frameCount() * audio.channels);
    return audio;
}

} // namespace platform
