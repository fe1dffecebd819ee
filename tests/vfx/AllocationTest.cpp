/*
 * Checks that the engine's processing calls leave the heap alone, by holding an AllocationCounter
 * over them and expecting zero. The first test shows that the counter notices an allocation at
 * all, without which a zero would mean nothing. In the second, buffers are sized and files opened
 * before a counter starts, because counting begins in its constructor.
 */
#include "TestSupport.h"

#include "vfx/audioio/file/InputWaveFile.h"
#include "vfx/audioio/file/OutputWaveFile.h"
#include "vfx/math/FFT.h"
#include "vfx/math/SpectrumConversion.h"
#include "vfx/math/ValueCheck.h"
#include "vfx/parameters/EffectParameters.h"
#include "vfx/parameters/EffectTables.h"
#include "vfx/parameters/LFO.h"
#include "vfx/spectral/effects/BaseParameters.h"
#include "vfx/utility/AlignedHeapBuffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

TEST(Allocations, CounterSeesHeapAllocations)
{
    VFXTest::AllocationCounter counter;
    auto block = std::make_unique<int>(3);
    // At least one rather than exactly one: the count is shared by the whole process, so other
    // allocations may add to it.
    EXPECT_GE(counter.count(), 1);
}

// Everything the engine calls while processing, and the file reader's and
// writer's per-block work, runs without touching the heap.
TEST(Allocations, BuildingBlocksAllocateNothing)
{
    // A real transform of 2048 samples has 1025 bins, both the zero and the Nyquist frequency
    // included.
    constexpr unsigned size = 2048, bins = size / 2 + 1;
    // The work buffer is carved twice: first from a measuring storage, to learn how many bytes it
    // takes, then from the real block. Both passes must use the same size, or the block won't fit.
    auto measuring = VFX::Utility::Storage::measuring();
    VFX::Math::FFT_float_real_1D::carveWorkBuffer(size, measuring);
    VFX::Utility::AlignedHeapBuffer block;
    ASSERT_TRUE(block.resize(measuring.consumed()));
    VFX::Utility::Storage storage(block.begin(), block.end());
    VFX::Math::FFT_float_real_1D fft;
    fft.resize(size, VFX::Math::FFT_float_real_1D::carveWorkBuffer(size, storage));

    std::vector<float> frame(size, 0.25f), real(bins), imaginary(bins), amplitudes(bins), phases(bins);
    VFX::Spectral::Effects::BaseParameters::Parameters base;
    VFX::Parameters::LFOImpl lfo;
    VFX::Parameters::LFOImpl::Timer timer;
    const auto& effect = VFX::Parameters::EffectTables::all()[0];
    alignas(4) std::byte effectStorage[8] = {};

    VFXTest::ScratchDirectory directory;
    const std::string path = directory.path("a.wav");
    VFX::AudioIO::OutputWaveFile writer;
    ASSERT_EQ(writer.create(path.c_str(), 1, 8000), nullptr);
    std::vector<float> samples(20000, 0.5f);

    VFXTest::AllocationCounter counter;
    fft.transform(frame.data(), real.data(), imaginary.data());
    VFX::Math::rectangular2polar(real, imaginary, amplitudes, phases);
    VFX::Math::checkValues(amplitudes, VFX::Math::ValueKind::Amplitudes);
    VFX::Math::mix(amplitudes, phases, real, imaginary, 0.5f, 0.5f);
    VFX::Math::polar2rectangular(amplitudes, phases, real, imaginary);
    fft.inverseTransform(real.data(), imaginary.data(), frame.data());
    VFX::Math::FFT_float_real_1D::fftshift(frame);
    base.gain.setValue(15.0f);
    VFX::Spectral::Effects::BaseParameters::setByIndex(base, 2, 50.0f);
    VFX::Parameters::setEffectParameter(effectStorage, effect, 0, 700.0f, effect.rows[0]);
    timer.updatePositionAndTimingInformation(512, 44100.0f);
    lfo.getValue(timer);
    ASSERT_EQ(writer.write(samples.data(), samples.size()), nullptr);
    EXPECT_EQ(counter.count(), 0);
    // Closed only after the count was read, so what closing does is not measured.
    ASSERT_EQ(writer.close(), nullptr);

    VFX::AudioIO::InputWaveFile reader;
    ASSERT_EQ(reader.open(path.c_str()), nullptr);
    // Starting this counter resets the shared count, so the first counter's result had to be read
    // before this point.
    VFXTest::AllocationCounter readCounter;
    // The file has one channel, so frames and samples are the same number and all 20000 come back.
    EXPECT_EQ(reader.read(samples.data(), samples.size()), samples.size());
    EXPECT_EQ(readCounter.count(), 0);
}
