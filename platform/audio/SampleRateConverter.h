#pragma once
// Streaming sample-rate conversion of one channel of float samples, for
// devices and files that do not run at the rate a queue asks for (4,000 and
// 8,000 Hz are rare on real hardware). Equal rates pass samples through.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

class SampleRateConverter {
public:
    SampleRateConverter(double inputRate, double outputRate);
    ~SampleRateConverter();
    SampleRateConverter(const SampleRateConverter&) = delete;
    SampleRateConverter& operator=(const SampleRateConverter&) = delete;

    // Converts `count` samples and appends the output to `out`; with
    // `endOfInput` the converter also drains what it holds back.
    void process(const float* in, size_t count, bool endOfInput, std::vector<float>& out);

    double ratio() const { return ratio_; }

private:
    void feed(const float* in, size_t count, bool endOfInput, std::vector<float>& out);

    double ratio_;
    std::vector<float> held_;
    void* state_ = nullptr; // the resampler's state; null when passing through
};

// Sample conversions shared by the devices and the tools.
void pcm16ToFloat(const int16_t* in, size_t count, float* out);
void floatToPcm16(const float* in, size_t count, int16_t* out);

} // namespace platform
