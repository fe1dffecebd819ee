#pragma once
// One fuzzing step for the WAVE reader: open the bytes and, when they are
// accepted, read every frame.

#include "vfx/audioio/file/InputWaveFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace VFXTest {

inline void exerciseWaveReader(const std::uint8_t* data, std::size_t size)
{
    VFX::AudioIO::InputWaveFile reader;
    if (reader.open(data, size) != nullptr)
        return;
    std::vector<float> frame(reader.numberOfChannels() * 64);
    while (reader.read(frame.data(), 64) == 64) {
    }
}

} // namespace VFXTest
