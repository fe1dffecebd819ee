#pragma once
// Level metering of a queue: the average power (root mean square, linear,
// 0 to 1) of the samples that passed since the previous reading, so that a
// reader polling every interval gets the level of that interval. A reading
// with no new samples repeats the last level.

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace platform {

class LevelMeter {
public:
    void add(const int16_t* samples, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const double s = samples[i] / 32768.0;
            sumOfSquares_ += s * s;
        }
        count_ += count;
    }

    float read() {
        if (count_ > 0) {
            last_ = float(std::sqrt(sumOfSquares_ / double(count_)));
            sumOfSquares_ = 0;
            count_ = 0;
        }
        return last_;
    }

    void reset() { *this = LevelMeter(); }

private:
    double sumOfSquares_ = 0;
    size_t count_ = 0;
    float last_ = 0;
};

} // namespace platform
