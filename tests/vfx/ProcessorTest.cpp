/*
 * Checks a pitch-shifting processor from creation through set-up to processed audio, both for
 * exact stream behaviour and for measured sound quality. The helpers build a processor at 44100 Hz
 * with 2048-point frames, an overlap of 4 and a Hann window, feed it a signal in blocks, and
 * return the output. Tests then compare that output with the input delayed by 1536 samples, with
 * another run, or with a spectral peak. A processor carries stream state from one call to the
 * next, so a comparison between two runs needs a fresh processor for each and attention to where
 * the calls end. Parameters go in through the value objects, and set-up has to succeed before
 * audio can be processed.
 */
#include "SignalAnalysis.h"
#include "TestSupport.h"

#include "vfx/spectral/effects/PitchShifter.h"
#include "vfx/spectral/engine/StandaloneModuleProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using Processor = VFX::Spectral::Engine::StandaloneModuleProcessor<VFX::Spectral::Effects::PitchShifter>;
using VFX::Math::Constants::Window;

namespace {

// The defaults describe a neutral run: no shift, fully wet, 0 dB gain, one channel. Tests override
// fields with designated initialisers, which must follow the declaration order, so reordering the
// fields breaks those calls.
struct Settings {
    float semitones = 0.0f;
    int cents = 0;
    float wet = 100.0f;
    float gain = 0.0f;
    unsigned channels = 1;
};

// Sets the parameters before set-up, so they are in place for the first frame. The set-up values
// fix the hop at 2048 / 4 = 512 frames, on which the latency constant and the block sizes in the
// tests depend. A failed set-up is reported without stopping the test, because a function that
// returns a value cannot use the fatal assertions.
Processor::Pointer makeProcessor(const Settings& settings)
{
    auto processor = Processor::create();
    processor->effectParameterValues().semitones.setValue(settings.semitones);
    processor->effectParameterValues().cents.setValue(settings.cents);
    processor->baseParameterValues().wet.setValue(settings.wet);
    processor->baseParameterValues().gain.setValue(settings.gain);
    EXPECT_TRUE(processor->setup(settings.channels, 44100, 2048, 4, Window::Hann));
    return processor;
}

// Processes the (interleaved) signal in blocks of the given frame count (0:
// one call).
std::vector<float> processInBlocks(const Settings& settings, const std::vector<float>& input, std::size_t block = 0)
{
    // A new processor for each run means no overlap-add state leaks from one run into the next, so
    // two results can be compared sample by sample.
    auto processor = makeProcessor(settings);
    std::vector<float> output(input.size());
    // Sizes and positions count frames, while the vectors hold interleaved samples; hence the
    // multiplication by the channel count wherever a pointer is advanced.
    const std::size_t frames = input.size() / settings.channels;
    if (block == 0)
        block = frames;
    for (std::size_t position = 0; position < frames; position += block) {
        // The last block takes what is left: 30000 frames in blocks of 700 give 42 full blocks and
        // one of 600.
        const std::size_t count = std::min(block, frames - position);
        processor->process(input.data() + position * settings.channels, nullptr,
            output.data() + position * settings.channels, static_cast<std::uint32_t>(count));
    }
    return output;
}

// Largest absolute difference divided by the peak of b, so b is the reference and the argument
// order matters. Both are scanned from the given index up to the size of a, which b must at least
// match. The reference must not be silent there, since its peak is the divisor.
double maximumRelativeError(const std::vector<float>& a, const std::vector<float>& b, std::size_t from)
{
    double error = 0.0, peak = 0.0;
    for (std::size_t i = from; i < a.size(); ++i) {
        error = std::max(error, std::fabs(static_cast<double>(a[i]) - b[i]));
        peak = std::max(peak, std::fabs(static_cast<double>(b[i])));
    }
    return error / peak;
}

// N - N/O for the set-up used by the helper: 2048 - 2048 / 4 = 1536 samples. It has to change
// together with the factors in makeProcessor.
constexpr std::size_t latency = 1536;

} // namespace

TEST(StandaloneProcessor, CreationSetupAndReferences)
{
    auto processor = Processor::create();
    ASSERT_TRUE(processor);
    EXPECT_EQ(processor->sampleRate(), 44100u);
    // The pointer returned by create() holds the one reference; the inner scope adds a second and
    // gives it back on leaving.
    EXPECT_EQ(processor->referenceCount(), 1u);
    {
        Processor::Pointer extra = processor;
        EXPECT_EQ(processor->referenceCount(), 2u);
    }
    EXPECT_EQ(processor->referenceCount(), 1u);

    // A zero factor records only the window and the channel count.
    EXPECT_TRUE(processor->setup(1, 44100, 0, 4, Window::Hamming));
    EXPECT_EQ(processor->currentSetup().fftSize, 0u);
    EXPECT_EQ(processor->currentSetup().window, Window::Hamming);

    ASSERT_TRUE(processor->setup(1, 8000, 2048, 4, Window::Hann));
    EXPECT_EQ(processor->sampleRate(), 8000u);
    // Latency is counted in samples and follows from the FFT size and overlap, so it is 1536 at
    // 8000 Hz just as at 44100 Hz.
    EXPECT_EQ(processor->latency(), 1536u);
    // 1.5 equals the sum of four squared Hann windows spaced a quarter frame apart: the mean of
    // the square is 3/8, and 4 * 3/8 = 1.5.
    EXPECT_FLOAT_EQ(processor->currentSetup().wolaGain, 1.5f);
    EXPECT_FLOAT_EQ(processor->currentSetup().maximumAmplitude, 0.5f * std::sqrt(2048.0f));
}

TEST(StandaloneProcessor, SetupWithSameFactorsKeepsStateAndChangesOnlyTheWindow)
{
    const auto input = VFXTest::tones({{440.0, 0.5}}, 4096);
    // The reference is never set up again, so any difference between the two streams must come
    // from the extra setup() call.
    auto reference = makeProcessor({});
    auto resetup = makeProcessor({});
    std::vector<float> expected(4096), actual(4096);
    // Stopping after four hops leaves overlapping frames pending, so a set-up that cleared the
    // state would show in the second half.
    reference->process(input.data(), nullptr, expected.data(), 2048);
    resetup->process(input.data(), nullptr, actual.data(), 2048);
    // Same factors and window: nothing changes, the stream goes on.
    ASSERT_TRUE(resetup->setup(1, 44100, 2048, 4, Window::Hann));
    reference->process(input.data() + 2048, nullptr, expected.data() + 2048, 2048);
    resetup->process(input.data() + 2048, nullptr, actual.data() + 2048, 2048);
    EXPECT_EQ(std::memcmp(expected.data(), actual.data(), 4096 * sizeof(float)), 0);

    // Another window: new windows and gain, overlap-add state kept.
    ASSERT_TRUE(resetup->setup(1, 44100, 2048, 4, Window::Hamming));
    EXPECT_FLOAT_EQ(resetup->currentSetup().wolaGain, 2.0f);
    // New factors: every channel restarts.
    ASSERT_TRUE(resetup->setup(1, 44100, 1024, 4, Window::Hann));
    // 1024 - 1024 / 4 = 768.
    EXPECT_EQ(resetup->latency(), 768u);
}

#if defined(__SANITIZE_ADDRESS__)
// Under the test suite's sanitizer options a 255-channel set-up at N = 8192
// (about 90 MB) cannot be allocated: the call reports it and the previous
// set-up goes on processing as if nothing had happened.
TEST(StandaloneProcessor, FailedSetupKeepsThePreviousOne)
{
    const auto input = VFXTest::tones({{440.0, 0.5}}, 8000);
    auto reference = makeProcessor({.semitones = 3.0f});
    auto tried = makeProcessor({.semitones = 3.0f});
    std::vector<float> expected(8000), actual(8000);
    reference->process(input.data(), nullptr, expected.data(), 4000);
    // 4000 is 7 * 512 + 416, so the failed set-up arrives with a partly filled hop as well as
    // pending overlap, and both must survive it.
    tried->process(input.data(), nullptr, actual.data(), 4000);
    EXPECT_FALSE(tried->setup(255, 44100, 8192, 8, Window::Hann));
    // Had the new factors been taken over, the latency would be 8192 - 8192 / 8 = 7168.
    EXPECT_EQ(tried->latency(), 1536u);
    // Both streams are cut at the same frame. Samples at the end of a call can depend on where it
    // ends, so different cuts would rule out a byte comparison.
    reference->process(input.data() + 4000, nullptr, expected.data() + 4000, 4000);
    tried->process(input.data() + 4000, nullptr, actual.data() + 4000, 4000);
    EXPECT_EQ(std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(float)), 0);
}
#endif

TEST(StandaloneProcessorDeathTest, CallerErrorsStop)
{
    // Each EXPECT_DEATH statement runs in a child process, so the calls below leave this object
    // untouched. It is still without a set-up until the first ASSERT_TRUE.
    auto processor = Processor::create();
    float sample = 0.0f;
    EXPECT_DEATH(processor->process(&sample, nullptr, &sample, 1), "WOLA parameters not setup\\.");
    // The two sizes fail for different reasons: 1000 is not a power of two, whereas 16384 is one
    // but exceeds the limit.
    EXPECT_DEATH(processor->setup(1, 44100, 1000, 4, Window::Hann), "Invalid FFT size\\.");
    EXPECT_DEATH(processor->setup(1, 44100, 16384, 4, Window::Hann), "FFT size too large\\.");
    EXPECT_DEATH(processor->setup(1, 44100, 2048, 3, Window::Hann), "Invalid overlap factor\\.");
    EXPECT_DEATH(processor->setup(1, 44100, 2048, 4, static_cast<Window>(9)), "Unknown window\\.");

    // A zero-factor set-up may record more channels than were carved; the
    // processor refuses to run them rather than overrun its buffers.
    ASSERT_TRUE(processor->setup(1, 44100, 2048, 4, Window::Hann));
    ASSERT_TRUE(processor->setup(6, 44100, 0, 4, Window::Hann));
    // Large enough for six channels of 16 frames, so the caller's buffer is valid and the stop
    // comes from the processor's own channel check.
    std::vector<float> samples(6 * 16);
    EXPECT_DEATH(processor->process(samples.data(), nullptr, samples.data(), 16),
        "Channel count exceeds the set-up buffers\\.");

    // Returns to one channel first; otherwise the channel check would stop the call and the NaN
    // would not be what is tested.
    ASSERT_TRUE(processor->setup(1, 44100, 2048, 4, Window::Hann));
    sample = NAN;
    EXPECT_DEATH(processor->process(&sample, nullptr, &sample, 1), "NaN value found");
}

// Semitones 0, Wet 100, Gain 0: the output is the input delayed by N - N/O,
// to the last sample (the end of the call is completed from a provisional
// frame instead of zeros).
TEST(FrameProcessing, IdentityReproducesTheDelayedInput)
{
    // None of these lengths is a multiple of the 512-frame hop (44100 = 86 * 512 + 68), so each
    // call ends inside a hop and needs the provisional frame.
    for (std::size_t frames : {44100u, 66150u, 88200u}) {
        SCOPED_TRACE(frames);
        const auto input = VFXTest::tones({{220.0, 0.2}, {1000.0, 0.2}, {3000.0, 0.15}, {4700.0, 0.05}}, frames);
        const auto output = processInBlocks({}, input);
        ASSERT_EQ(output.size(), input.size());
        // Starting at the latency skips the silence before the stream. 60 dB allows noise power of
        // one millionth of the signal's; the check of the last 300 samples allows 50 dB.
        EXPECT_GE(VFXTest::delayedSNR(input, output, latency, latency), 60.0);
        // The last samples too.
        EXPECT_GE(VFXTest::delayedSNR(input, output, latency, frames - 300), 50.0);
    }
}

TEST(FrameProcessing, DryWithGainIsTheScaledDelayedInput)
{
    const auto input = VFXTest::tones({{300.0, 0.1}, {2500.0, 0.05}}, 50000);
    const auto output = processInBlocks({.wet = 0.0f, .gain = 15.0f}, input);
    // 15 dB as an amplitude factor: 10^(15/20) = 10^0.75, about 5.62.
    const double gain = std::pow(10.0, 0.75);
    double error = 0.0, peak = 0.0;
    for (std::size_t t = latency; t < output.size(); ++t) {
        // The dry signal is expected with the same delay as the wet one, so that the two stay
        // aligned when they are mixed.
        error = std::max(error, std::fabs(output[t] - gain * input[t - latency]));
        peak = std::max(peak, std::fabs(gain * input[t - latency]));
    }
    EXPECT_LE(error / peak, 1e-5);
}

TEST(FrameProcessing, BlockSizesDoNotChangeTheStream)
{
    const auto input = VFXTest::tones({{440.0, 0.4}, {1234.0, 0.2}}, 30000);
    for (const Settings& settings : {Settings{}, Settings{.wet = 0.0f, .gain = 15.0f}, Settings{.semitones = 5.0f}}) {
        const auto whole = processInBlocks(settings, input);
        // 512 is the hop size. The final call has 30000 - 58 * 512 = 304 frames and ends where the
        // single call ends, so even the provisional tail has to match byte for byte.
        const auto hops = processInBlocks(settings, input, 512);
        EXPECT_EQ(std::memcmp(whole.data(), hops.data(), whole.size() * sizeof(float)), 0)
            << "calls ending on hop boundaries give identical output";
    }
    // Blocks that end part way through a hop: the latency stays the same and
    // no zeros are inserted. Only the provisional samples at the ends of calls
    // can differ from one call's output: by rounding where the effect is
    // (nearly) linear, slightly for real shifts.
    struct Case {
        Settings settings;
        double tolerance;
    };
    // Tolerances are relative to the peak of the one-call output. The real shift gets the widest
    // one because its provisional samples differ by more than rounding.
    const Case cases[] = {{{}, 1e-5}, {{.wet = 0.0f, .gain = 15.0f}, 1e-6}, {{.semitones = -7.0f}, 1e-2}};
    // 300 is shorter than a hop, so some calls cross no hop boundary (frames 0 to 299, for
    // instance); a call of 700 crosses at least one.
    for (std::size_t block : {300u, 700u}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << block << " frames, " << c.settings.semitones << " semitones");
            const auto whole = processInBlocks(c.settings, input);
            const auto blocks = processInBlocks(c.settings, input, block);
            EXPECT_LE(maximumRelativeError(blocks, whole, latency), c.tolerance);
        }
        // Comparing with the input catches a change in latency: one extra sample of delay would
        // bring these two tones down to roughly 20 dB.
        EXPECT_GE(VFXTest::delayedSNR(input, processInBlocks({}, input, block), latency, latency), 60.0);
    }
}

TEST(FrameProcessing, ShortFirstCallGivesOnlyTheSilenceBeforeTheStream)
{
    const auto input = VFXTest::tones({{440.0, 0.5}}, 2048);
    auto processor = makeProcessor({});
    // Filled with 1 so that a sample the processor failed to write cannot pass for silence.
    std::vector<float> output(2048, 1.0f);
    // 300 frames lie well within the 1536 of latency, so no part of the input may be audible yet.
    processor->process(input.data(), nullptr, output.data(), 300);
    for (std::size_t i = 0; i < 300; ++i)
        ASSERT_NEAR(output[i], 0.0f, 1e-4f);
}

TEST(FrameProcessing, ChannelsAreProcessedIndependently)
{
    const std::size_t frames = 3000;
    const auto left = VFXTest::tones({{440.0, 0.3}}, frames);
    const auto right = VFXTest::tones({{950.0, 0.3}}, frames);
    std::vector<float> stereo(2 * frames);
    for (std::size_t t = 0; t < frames; ++t) {
        stereo[2 * t] = left[t];
        stereo[2 * t + 1] = right[t];
    }
    const Settings settings{.semitones = 3.0f, .channels = 2};
    // One call, and calls of 1000 that end inside a hop, so each channel's partial-hop state is
    // covered too.
    for (std::size_t block : {0u, 1000u}) {
        const auto output = processInBlocks(settings, stereo, block);
        // The mono runs use the same blocks as the stereo run. Exact equality depends on it,
        // because the provisional samples vary with the ends of the calls.
        const auto monoLeft = processInBlocks({.semitones = 3.0f}, left, block);
        const auto monoRight = processInBlocks({.semitones = 3.0f}, right, block);
        for (std::size_t t = 0; t < frames; ++t) {
            ASSERT_EQ(output[2 * t], monoLeft[t]) << t;
            ASSERT_EQ(output[2 * t + 1], monoRight[t]) << t;
        }
    }
}

TEST(FrameProcessing, SideInputDoesNotChangeThePitchShifter)
{
    const auto input = VFXTest::tones({{440.0, 0.3}}, 6000);
    const auto side = VFXTest::tones({{100.0, 0.3}}, 6000);
    auto withSide = makeProcessor({.semitones = 2.0f});
    auto without = makeProcessor({.semitones = 2.0f});
    std::vector<float> a(6000), b(6000);
    // 3072 is six whole hops, so splitting here does not alter the output and the result can be
    // compared exactly with the single call. The side input is then dropped mid-stream, which must
    // not disturb anything either.
    withSide->process(input.data(), side.data(), a.data(), 3072);
    withSide->process(input.data() + 3072, nullptr, a.data() + 3072, 2928);
    without->process(input.data(), nullptr, b.data(), 6000);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

TEST(FrameProcessing, ProcessAllocatesNothing)
{
    const auto mono = VFXTest::tones({{440.0, 0.3}}, 10000);
    std::vector<float> stereo(20000, 0.1f), output(20000);
    // Wet at 50 makes the mono run mix dry and shifted signal, so both paths are exercised while
    // allocations are counted.
    auto monoProcessor = makeProcessor({.semitones = 7.0f, .wet = 50.0f, .gain = 3.0f});
    auto stereoProcessor = makeProcessor({.semitones = -5.0f, .channels = 2});
    // Created after the vectors and processors, so that their allocations stay out of the count.
    VFXTest::AllocationCounter counter;
    monoProcessor->process(mono.data(), nullptr, output.data(), 10000);
    // The earlier call ended inside a hop (10000 = 19 * 512 + 272), so this one resumes from a
    // partial hop, now with a side input and another odd length.
    monoProcessor->process(mono.data(), mono.data(), output.data(), 777);
    stereoProcessor->process(stereo.data(), nullptr, output.data(), 10000);
    EXPECT_EQ(counter.count(), 0);
}

TEST(FrameProcessing, BypassedModuleLeavesOnlyTheOverlapAdd)
{
    const auto input = VFXTest::tones({{440.0, 0.3}, {2000.0, 0.2}}, 20000);
    // The shift and the gain are set to values that would be obvious in the output, so a bypass
    // that let either through would fail by a wide margin.
    auto processor = makeProcessor({.semitones = 7.0f, .gain = 15.0f});
    processor->baseParameterValues().bypass = true;
    std::vector<float> output(input.size());
    processor->process(input.data(), nullptr, output.data(), static_cast<std::uint32_t>(input.size()));
    // The limit is 100 dB rather than the 60 dB of the identity test, since here the signal passes
    // through the overlap-add without the effect.
    EXPECT_GE(VFXTest::delayedSNR(input, output, latency, latency), 100.0);
}

// Start and Stop frequency narrow the bins the shift works on; a tone below
// the range keeps its frequency while the vocoder still resynthesises it.
TEST(PitchShift, BinRangeLimitsTheShift)
{
    const auto input = VFXTest::tones({{1000.0, 0.4}}, 44100);
    auto processor = makeProcessor({.semitones = 12.0f});
    processor->baseParameterValues().startFrequency.setValue(0.25f);
    std::vector<float> output(input.size());
    processor->process(input.data(), nullptr, output.data(), static_cast<std::uint32_t>(input.size()));
    const auto peak = VFXTest::measurePeak(output, 8192, 44100.0, 1000.0);
    // If the tone were shifted, its peak would be at 2000 Hz, and the band of 970 to 1030 Hz would
    // hold next to none of the energy.
    EXPECT_NEAR(peak.frequency, 1000.0, 0.5);
    EXPECT_GE(peak.bandEnergyFraction, 0.99);
}

// References may be taken and dropped from any thread, and processors may be
// set up and run on several threads at once (the FFT plans are shared).
TEST(StandaloneProcessor, ProcessorsRunOnSeveralThreads)
{
    const auto input = VFXTest::tones({{440.0, 0.3}}, 12000);
    // Computed before any thread starts, as the single-threaded result the threads must reproduce
    // exactly.
    const auto expected = processInBlocks({.semitones = 4.0f}, input);
    auto shared = makeProcessor({});
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run;
        // everything else outlives them and is captured by reference.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                Processor::Pointer copy = shared;
            }
            for (unsigned size : {256u, 512u, 1024u, 2048u, 4096u}) {
                auto processor = Processor::create();
                processor->effectParameterValues().semitones.setValue(4.0f);
                // Odd threads halve the sizes except 2048: they ask for 128, 256, 512, 2048 and
                // 2048, even threads for 256 up to 4096. Threads thus request equal and different
                // plans at overlapping times.
                processor->setup(1, 44100, size == 2048 ? 2048 : size >> (t % 2), 4, Window::Hann);
            }
            if (processInBlocks({.semitones = 4.0f}, input) != expected)
                ++mismatches;
        });
    }
    // The joins must come before the checks: only then are all results counted and all copies of
    // the shared pointer released.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(shared->referenceCount(), 1u);
}

// A sine shifted by s semitones has its spectral peak at f0 2^(s/12).
TEST(PitchShift, SinesMoveToTheirTargetFrequency)
{
    for (double f0 : {220.0, 440.0, 1000.0, 3000.0}) {
        const auto input = VFXTest::tones({{f0, 0.5}}, 88200);
        for (int semitones : {12, 7, 5, -5, -12}) {
            SCOPED_TRACE(testing::Message() << f0 << " Hz, " << semitones << " semitones");
            const auto output = processInBlocks({.semitones = static_cast<float>(semitones)}, input);
            const double target = f0 * std::pow(2.0, semitones / 12.0);
            // Starting at sample 8192 leaves the latency and the onset of the tone out of the
            // measurement.
            const auto peak = VFXTest::measurePeak(output, 8192, 44100.0, target);
            // 0.05 % of the target is just under one cent: 0.22 Hz at 440 Hz.
            EXPECT_NEAR(peak.frequency, target, 0.0005 * target);
            EXPECT_GE(peak.bandEnergyFraction, 0.9);
        }
    }
}

// -100 cents and -1 semitone both mean a factor of 2^(-1/12), about 0.944. The byte comparison
// demands that both settings lead to the very same factor, not merely a close one.
TEST(PitchShift, CentsAndSemitonesGiveTheSameFactor)
{
    const auto input = VFXTest::tones({{523.0, 0.4}, {1800.0, 0.1}}, 20000);
    const auto semitone = processInBlocks({.semitones = -1.0f}, input);
    const auto cents = processInBlocks({.cents = -100}, input);
    EXPECT_EQ(std::memcmp(semitone.data(), cents.data(), semitone.size() * sizeof(float)), 0);
}
