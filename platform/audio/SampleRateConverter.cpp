/*
 * Converts one channel of floats through libsamplerate, or copies it when the rates are equal.
 * process() decides which samples go in now and which one is held back, and feed() runs the
 * resampler in blocks and appends what it yields. After a call that ends the input, a resampling
 * converter has finished its stream, so later audio needs a new object.
 */
#include "platform/audio/SampleRateConverter.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace platform {

SampleRateConverter::SampleRateConverter(double inputRate, double outputRate)
    : ratio_(outputRate / inputRate) {
    // Written as negated comparisons so that a NaN rate is rejected as well.
    if (!(inputRate > 0) || !(outputRate > 0) || !src_is_valid_ratio(ratio_))
        throw std::invalid_argument("unsupported sample-rate ratio");
    if (inputRate == outputRate)
        return;
    int error = 0;
    state_ = src_new(SRC_SINC_FASTEST, 1, &error);
    if (state_ == nullptr)
        throw std::runtime_error(src_strerror(error));
}

SampleRateConverter::~SampleRateConverter() {
    if (state_)
        src_delete(static_cast<SRC_STATE*>(state_));
}

void SampleRateConverter::process(const float* in, size_t count, bool endOfInput, std::vector<float>& out) {
    if (state_ == nullptr) {
        out.insert(out.end(), in, in + count);
        return;
    }
    // The resampler only drains its tail when the end of the input comes
    // with at least one sample, so the last sample of each call is held back
    // until the next call or the end.
    if (!endOfInput) {
        if (count == 0)
            return;
        // The held sample goes first to keep the order. With 100 samples per call, the first call
        // feeds 99 and holds 1; the second feeds that 1, then 99 more. An empty feed returns at
        // once.
        feed(held_.data(), held_.size(), false, out);
        feed(in, count - 1, false, out);
        held_.assign(in + count - 1, in + count);
        return;
    }
    std::vector<float> last(held_);
    last.insert(last.end(), in, in + count);
    held_.clear();
    if (!last.empty())
        feed(last.data(), last.size(), true, out);
}

void SampleRateConverter::feed(const float* in, size_t count, bool endOfInput, std::vector<float>& out) {
    if (count == 0)
        return;
    float scratch[4096];
    SRC_DATA data{};
    data.src_ratio = ratio_;
    data.data_out = scratch;
    data.output_frames = long(sizeof scratch / sizeof scratch[0]);
    do {
        data.data_in = in;
        data.input_frames = long(std::min<size_t>(count, 1 << 20));
        // The end is announced only with the block that takes all the remaining input.
        data.end_of_input = endOfInput && size_t(data.input_frames) == count;
        if (const int error = src_process(static_cast<SRC_STATE*>(state_), &data); error != 0)
            throw std::runtime_error(src_strerror(error));
        out.insert(out.end(), scratch, scratch + data.output_frames_gen);
        in += data.input_frames_used;
        // Input may be used only in part, because the scratch buffer limits the output: at twice
        // the rate, 4096 output samples take about 2048 of input.
        count -= size_t(data.input_frames_used);
        // Keep going while input remains or, at the end, while output still comes.
    } while (count > 0 || (endOfInput && data.output_frames_gen > 0));
}

void pcm16ToFloat(const int16_t* in, size_t count, float* out) {
    for (size_t i = 0; i < count; ++i)
        out[i] = float(in[i]) / 32768.0f;
}

void floatToPcm16(const float* in, size_t count, int16_t* out) {
    // Rounds and clamps before narrowing: 1.0 gives 32768, which would wrap to -32768 but becomes
    // 32767.
    for (size_t i = 0; i < count; ++i)
        out[i] = int16_t(std::clamp(std::lround(double(in[i]) * 32768.0), -32768L, 32767L));
}

} // namespace platform
