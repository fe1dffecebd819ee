/*
 * Runs a chain of modules over overlapping, windowed FFT frames and adds the results back into a
 * continuous stream. process prepares the modules once and feeds each channel to
 * processSingleChannel, which collects N samples, lets processFrame transform them and hands out
 * the finished hop. A call that ends within a hop is filled up by emitProvisional, whose samples
 * are later dropped from the real frame's output. resize has to succeed with non-zero factors
 * before process is called.
 */
#include "vfx/spectral/engine/Processor.h"

#include "vfx/engine/FloatingPointMode.h"
#include "vfx/math/Checked.h"
#include "vfx/math/SpectrumConversion.h"
#include "vfx/math/ValueCheck.h"
#include "vfx/math/Windows.h"
#include "vfx/utility/Assert.h"
#include "vfx/utility/Storage.h"
#include "vfx/utility/VectorClones.h"

#include <algorithm>
#include <cmath>

namespace VFX::Spectral::Engine {
namespace {

using Math::Constants::Window;

// Gives the effect the polar form of the main spectrum, converting from the
// rectangular form when that is the fresher one.
class FrameProxy final : public ChannelDataProxy {
public:
    explicit FrameProxy(ChannelData& data)
        : data_(data)
    {
    }

    PolarSpectrum polar() override
    {
        if (data_.amphDataFreshness < data_.dftDataFreshness) {
            Math::rectangular2polar(data_.mainReal, data_.mainImaginary, data_.mainAmplitudes, data_.mainPhases);
            data_.amphDataFreshness = data_.dftDataFreshness;
        } else if (data_.amphDataFreshness > data_.dftDataFreshness) {
            // Keep the rectangular form current too: the wet mix needs the
            // spectrum as it was before this effect.
            Math::polar2rectangular(data_.mainAmplitudes, data_.mainPhases, data_.mainReal, data_.mainImaginary);
            data_.dftDataFreshness = data_.amphDataFreshness;
        }
        // Raised before the effect writes, so the polar form counts as newer while the rectangular
        // one keeps the effect's input. The first effect of a frame takes the polar and
        // rectangular counters from 0 and 1 to 1 and 1, then to 2 and 1.
        ++data_.amphDataFreshness;
        return {data_.mainAmplitudes, data_.mainPhases};
    }

private:
    ChannelData& data_;
};

void multiply(std::span<float> values, float factor)
{
    for (float& value : values)
        value *= factor;
}

// Windows the N samples into the FFT frame with the halves swapped (fftshift).
VFX_VECTOR_CLONES void windowShifted(const float* input, const float* window, float* frame, unsigned size)
{
    // Swapping puts the middle of the window at index 0, so that phases refer to the frame's
    // centre. With 8 samples, frame[0] takes sample 4 and frame[4] takes sample 0.
    const unsigned half = size / 2;
    for (unsigned n = 0; n < half; ++n) {
        frame[n] = input[n + half] * window[n + half];
        frame[n + half] = input[n] * window[n];
    }
}

// With 8 valid samples and a count of 2, samples 2 to 7 land on 0 to 5 and the rest of the buffer
// becomes zero. The zeros are needed: later frames are added onto the output tail, and provisional
// frames read the input tail as silence. count must not exceed valid.
void shiftLeft(std::span<float> buffer, std::size_t count, std::size_t valid)
{
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(count), buffer.begin() + static_cast<std::ptrdiff_t>(valid),
        buffer.begin());
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(valid - count), buffer.end(), 0.0f);
}

} // namespace

Processor::Processor(std::span<Module* const> chain)
    : chain_(chain)
{
}

// Called twice by resize, first to measure and then to carve the real block, so both passes must
// ask for the same pieces in the same order. Nothing may be read or written through the spans of
// the measuring pass.
Processor::Layout Processor::carveLayout(const StorageFactors& factors, Utility::Storage& storage)
{
    const unsigned n = factors.fftSize;
    const unsigned bins = n / 2 + 1;
    // Room for a whole frame after up to N - N/O finished samples: with N = 2048 and an overlap of
    // 4, 7 * 512 = 3584 = 2048 + 1536.
    const unsigned outputSize = (2u * factors.overlapFactor - 1u) * (n / factors.overlapFactor);
    Layout layout;
    layout.fftWork = Math::FFT_float_real_1D::carveWorkBuffer(n, storage);
    layout.analysisWindow = storage.carve<float>(n);
    layout.synthesisStorage = storage.carve<float>(n);
    layout.channels = storage.carve<ChannelBuffers>(factors.numberOfChannels);
    for (unsigned channel = 0; channel < factors.numberOfChannels; ++channel) {
        ChannelBuffers buffers;
        ChannelData& data = buffers.channelData;
        for (auto* view : {&data.mainAmplitudes, &data.mainPhases, &data.sideAmplitudes, &data.sidePhases,
                 &data.mainReal, &data.mainImaginary, &data.sideReal, &data.sideImaginary})
            *view = storage.carve<float>(bins);
        buffers.inputOLA = storage.carve<float>(n);
        buffers.sideInput = storage.carve<float>(n);
        buffers.outputOLA = storage.carve<float>(outputSize);
        // Several channels are de-interleaved into blocks of at most N frames.
        if (factors.numberOfChannels > 1) {
            buffers.mainBlock = storage.carve<float>(n);
            buffers.sideBlock = storage.carve<float>(n);
            buffers.outputBlock = storage.carve<float>(n);
        }
        if (!layout.channels.empty())
            layout.channels[channel] = buffers;
    }
    return layout;
}

bool Processor::resize(const StorageFactors& factors, Window window)
{
    VFX_ASSERT(static_cast<unsigned>(window) < Math::Constants::NumberOfWindows, "Unknown window.");
    if (factors.anyZero()) {
        setup_.window = window;
        setup_.numberOfChannels = factors.numberOfChannels;
        return true;
    }
    if (factors == factors_) {
        if (window != setup_.window) {
            setup_.window = window;
            computeWindows();
        }
        setup_.numberOfChannels = factors.numberOfChannels;
        return true;
    }
    VFX_ASSERT(factors.fftSize <= Math::Constants::maximumFFTSize, "FFT size too large.");
    VFX_ASSERT(Math::isPowerOfTwo(factors.fftSize) && factors.fftSize >= Math::Constants::minimumFFTSize,
        "Invalid FFT size.");
    VFX_ASSERT(Math::isPowerOfTwo(factors.overlapFactor) && factors.overlapFactor <= Math::Constants::maximumOverlapFactor,
        "Invalid overlap factor.");

    auto measuring = Utility::Storage::measuring();
    carveLayout(factors, measuring);
    Utility::AlignedHeapBuffer block;
    // Memory is obtained before any module is touched, so a failure here changes nothing.
    if (!block.resize(measuring.consumed()))
        return false;
    // The modules follow while the processor still holds its old block and factors_, which the way
    // back below needs.
    for (std::size_t i = 0; i < chain_.size(); ++i) {
        if (!chain_[i]->resize(factors)) {
            // Bring the modules already resized back to the current set-up.
            for (std::size_t j = 0; j < i && !factors_.anyZero(); ++j)
                VFX_VERIFY(chain_[j]->resize(factors_));
            return false;
        }
    }

    Utility::Storage storage(block.begin(), block.end());
    const Layout layout = carveLayout(factors, storage);
    VFX_ASSERT(storage.remaining() <= 16u * factors.numberOfChannels, "Requested storage space not consumed.");
    storage_ = std::move(block);
    fft_.resize(factors.fftSize, layout.fftWork);
    analysisWindow_ = layout.analysisWindow;
    synthesisStorage_ = layout.synthesisStorage;
    channels_ = layout.channels;

    setup_.fftSize = factors.fftSize;
    setup_.overlapFactor = factors.overlapFactor;
    setup_.sampleRate = factors.sampleRate;
    setup_.numberOfChannels = factors.numberOfChannels;
    setup_.maximumAmplitude = 0.5f * std::sqrt(static_cast<float>(factors.fftSize));
    setup_.window = window;
    factors_ = factors;
    // resetChannel takes the start position from setup_.latency(), so the new sizes must be
    // recorded first.
    for (auto& channel : channels_)
        resetChannel(channel);
    computeWindows();
    return true;
}

void Processor::computeWindows()
{
    const auto result = Math::calculateWindowAndWOLAGain(setup_.window, setup_.overlapFactor, analysisWindow_,
        synthesisStorage_);
    synthesisWindow_ = result.synthesis;
    setup_.wolaGain = result.gain;
    setup_.wolaRipple = result.ripple;
}

void Processor::resetChannel(ChannelBuffers& channel) const
{
    ChannelData& data = channel.channelData;
    for (auto view : {data.mainAmplitudes, data.mainPhases, data.sideAmplitudes, data.sidePhases, data.mainReal,
             data.mainImaginary, data.sideReal, data.sideImaginary, channel.inputOLA, channel.sideInput,
             channel.outputOLA})
        std::fill(view.begin(), view.end(), 0.0f);
    data.amphDataFreshness = data.dftDataFreshness = 0;
    // The buffer starts as if N - N/O zeros had already come in, so the first frame is due after
    // one hop: with N = 2048 and an overlap of 4, at position 1536 with 512 samples to go.
    channel.inputOLAPosition = static_cast<std::uint16_t>(setup_.latency());
    channel.outputOLAPosition = 0;
    channel.emittedAhead = 0;
}

// Wipes the side samples too: a side chain that returns is written from inputOLAPosition on, and
// leftovers before that point would be windowed together with it.
void Processor::clearSideSpectra()
{
    for (auto& channel : channels_) {
        ChannelData& data = channel.channelData;
        for (auto view : {data.sideAmplitudes, data.sidePhases, data.sideReal, data.sideImaginary})
            std::fill(view.begin(), view.end(), 0.0f);
        std::fill(channel.sideInput.begin(), channel.sideInput.end(), 0.0f);
    }
}

void Processor::process(const float* main, const float* side, float* output, std::uint32_t frames)
{
    VFX_ASSERT(setup_.fftSize != 0 && setup_.overlapFactor != 0, "WOLA parameters not setup.");
    const unsigned channels = setup_.numberOfChannels;
    // A set-up with a zero factor may record more channels than were carved.
    VFX_ASSERT(channels >= 1 && channels <= channels_.size(), "Channel count exceeds the set-up buffers.");
    // The musical timing is fixed, so the timer never reports a change that
    // LFOs would have to follow.
    setup_.timer.updatePositionAndTimingInformation(frames, static_cast<float>(setup_.sampleRate));

    if (side != nullptr) {
        sideChainActive_ = true;
    } else if (sideChainActive_) {
        clearSideSpectra();
        sideChainActive_ = false;
    }
    const std::size_t samples = std::size_t{frames} * channels;
    Math::checkValues({main, samples});
    if (side != nullptr)
        Math::checkValues({side, samples});

    const FloatingPointModeGuard floatingPointMode;
    // Needs the timer advanced above. LFO values and bin ranges then hold for the whole call,
    // however many frames it completes.
    for (Module* module : chain_)
        module->prepare(setup_);

    if (channels == 1) {
        processSingleChannel(0, main, side, output, frames);
    } else {
        // Blocks of at most N frames; the first one ends on a hop boundary so
        // that only the call's last block can end part way through a hop.
        const unsigned n = setup_.fftSize;
        // Samples already taken into the current hop; the channels advance in step, so the first
        // stands for all. With N = 2048, an overlap of 4 and position 1636 this is 100, and a
        // first block of 1948 ends on a hop boundary.
        const unsigned phase = channels_[0].inputOLAPosition - setup_.latency();
        std::size_t position = 0;
        std::size_t block = std::min<std::size_t>(frames, n - phase);
        while (position < frames) {
            for (unsigned c = 0; c < channels; ++c) {
                ChannelBuffers& buffers = channels_[c];
                for (std::size_t i = 0; i < block; ++i) {
                    buffers.mainBlock[i] = main[(position + i) * channels + c];
                    if (side != nullptr)
                        buffers.sideBlock[i] = side[(position + i) * channels + c];
                }
                processSingleChannel(c, buffers.mainBlock.data(), side ? buffers.sideBlock.data() : nullptr,
                    buffers.outputBlock.data(), block);
                for (std::size_t i = 0; i < block; ++i)
                    output[(position + i) * channels + c] = buffers.outputBlock[i];
            }
            position += block;
            block = std::min<std::size_t>(frames - position, n);
        }
    }
    Math::checkValues({output, samples});
}

// Works in stretches that end at the latest where a frame is due. Take a hop of 512 at its start:
// a call of 100 samples completes no frame, so all 100 are provisional. A following call of 412
// completes the frame, which finishes 512 samples; the first 100 are dropped and the other 412
// handed out.
void Processor::processSingleChannel(unsigned channel, const float* main, const float* side, float* output,
    std::size_t count)
{
    ChannelBuffers& buffers = channels_[channel];
    const unsigned n = setup_.fftSize;
    const std::size_t outputSize = buffers.outputOLA.size();
    while (count > 0) {
        const std::size_t length = std::min<std::size_t>(count, n - buffers.inputOLAPosition);
        std::copy_n(main, length, buffers.inputOLA.begin() + buffers.inputOLAPosition);
        main += length;
        if (side != nullptr) {
            std::copy_n(side, length, buffers.sideInput.begin() + buffers.inputOLAPosition);
            side += length;
        }
        buffers.inputOLAPosition = static_cast<std::uint16_t>(buffers.inputOLAPosition + length);

        if (buffers.inputOLAPosition == n && buffers.outputOLAPosition + n <= outputSize)
            processFrame(channel, side != nullptr);

        // Samples handed out ahead of time are dropped as they are finished.
        const std::size_t dropped = std::min<std::size_t>(buffers.emittedAhead, buffers.outputOLAPosition);
        consumeFinished(buffers, dropped);
        buffers.emittedAhead = static_cast<std::uint16_t>(buffers.emittedAhead - dropped);

        const std::size_t ready = buffers.outputOLAPosition;
        VFX_ASSERT(ready <= length + n, "Produced too much data.");
        const std::size_t finished = std::min(ready, length);
        std::copy_n(buffers.outputOLA.begin(), finished, output);
        consumeFinished(buffers, finished);
        if (finished < length) {
            // Only the call's last stretch can end before its hop is complete.
            VFX_ASSERT(length == count, "Insufficient data.");
            emitProvisional(channel, side != nullptr, output + finished, length - finished);
        }
        output += length;
        count -= length;
    }
}

// Behind the finished samples lie N - N/O partial sums that later frames still add to, so they
// move to the front: with N = 2048 and a hop of 512, taking 512 finished samples leaves 1536 sums
// there.
void Processor::consumeFinished(ChannelBuffers& buffers, std::size_t count) const
{
    if (count == 0)
        return;
    const std::size_t valid = buffers.outputOLAPosition + setup_.latency();
    shiftLeft(buffers.outputOLA, count, valid);
    buffers.outputOLAPosition = static_cast<std::uint16_t>(buffers.outputOLAPosition - count);
}

// Leaves the processed frame in fft_.frame(), its halves still swapped and the synthesis window
// not yet applied. The input and output buffers do not move on here, but the modules' own state
// does.
void Processor::transformFrame(unsigned channel, bool withSide)
{
    ChannelBuffers& buffers = channels_[channel];
    ChannelData& data = buffers.channelData;
    const unsigned n = setup_.fftSize;

    windowShifted(buffers.inputOLA.data(), analysisWindow_.data(), fft_.frame().data(), n);
    fft_.transformFrame(data.mainReal.data(), data.mainImaginary.data());
    // Marks the rectangular form as current; the polar one holds old values until an effect asks
    // for it.
    data.amphDataFreshness = 0;
    data.dftDataFreshness = 1;
    if (withSide) {
        // Reuses the FFT frame, so the main spectrum must have been written out before.
        windowShifted(buffers.sideInput.data(), analysisWindow_.data(), fft_.frame().data(), n);
        fft_.transformFrame(data.sideReal.data(), data.sideImaginary.data());
        Math::rectangular2polar(data.sideReal, data.sideImaginary, data.sideAmplitudes, data.sidePhases);
    }

    for (Module* module : chain_) {
        const auto& parameters = module->baseParameters;
        if (parameters.bypass)
            continue;
        const float wet = parameters.wet.getValue();
        const float gain = parameters.gain.getValue();
        VFX_ASSERT(std::isfinite(gain), "Invalid input");
        FrameProxy proxy(data);
        module->doProcess(channel, proxy, setup_);
        const bool polarFresher = data.amphDataFreshness > data.dftDataFreshness;
        if (wet != 100.0f && polarFresher) {
            const float w = wet * 0.01f;
            // The rectangular form still holds the effect's input, so a wet of 25 mixes 0.25 of
            // the result with 0.75 of the input. The sum replaces the rectangular form, whose
            // counter then passes the polar one: 2 and 1 become 2 and 3.
            Math::mix(data.mainAmplitudes, data.mainPhases, data.mainReal, data.mainImaginary, w, 1.0f - w);
            data.dftDataFreshness = data.amphDataFreshness + 1;
        }
        if (gain != 0.0f) {
            // Decibels to an amplitude factor: 20 gives 10 and -20 gives 0.1. It comes after the
            // mix and so scales the dry part too.
            const auto factor = static_cast<float>(std::pow(10.0, static_cast<double>(gain * 0.05f)));
            // Compared afresh, because the mix may have made the rectangular form current.
            if (data.amphDataFreshness > data.dftDataFreshness) {
                multiply(data.mainAmplitudes, factor);
            } else {
                multiply(data.mainReal, factor);
                multiply(data.mainImaginary, factor);
            }
        }
    }

    if (data.amphDataFreshness > data.dftDataFreshness) {
        Math::polar2rectangular(data.mainAmplitudes, data.mainPhases, data.mainReal, data.mainImaginary);
        data.dftDataFreshness = data.amphDataFreshness;
    }
    fft_.inverseTransformFrame(data.mainReal.data(), data.mainImaginary.data());
}

// Adds one frame onto the output and moves on by a hop. The caller must have filled inputOLA with
// N samples and left room for N output samples after the finished ones.
VFX_VECTOR_CLONES void Processor::processFrame(unsigned channel, bool withSide)
{
    ChannelBuffers& buffers = channels_[channel];
    const unsigned n = setup_.fftSize;
    const unsigned hop = setup_.hopSize();
    const std::size_t position = buffers.outputOLAPosition;
    VFX_ASSERT(position + n <= buffers.outputOLA.size(), "Buffer overflow.");
    VFX_ASSERT(synthesisWindow_.size() == n, "Window-FFT sizes mismatched.");

    transformFrame(channel, withSide);
    // The frame's halves are swapped back as they are read.
    const unsigned half = n / 2;
    const float* frame = fft_.frame().data();
    const float* window = synthesisWindow_.data();
    float* target = buffers.outputOLA.data() + position;
    for (unsigned i = 0; i < half; ++i) {
        target[i] += frame[i + half] * window[i];
        target[i + half] += frame[i] * window[i + half];
    }
    // The first hop is complete: no later frame reaches it.
    multiply({target, hop}, 1.0f / setup_.wolaGain);

    VFX_ASSERT(buffers.inputOLAPosition >= hop, "Move amount - buffer position mismatch");
    // Clears the last hop of the buffer as well, which emitProvisional relies on until new input
    // fills it.
    shiftLeft(buffers.inputOLA, hop, n);
    if (withSide)
        shiftLeft(buffers.sideInput, hop, n);
    buffers.inputOLAPosition = static_cast<std::uint16_t>(buffers.inputOLAPosition - hop);
    buffers.outputOLAPosition = static_cast<std::uint16_t>(buffers.outputOLAPosition + hop);
}

// Fills the rest of a call that ends within a hop and leaves outputOLA as it is, so the real frame
// can still be added later. With 100 samples emitted already and 50 wanted, it reads samples 100
// to 149 and leaves emittedAhead at 150.
void Processor::emitProvisional(unsigned channel, bool withSide, float* output, std::size_t count)
{
    ChannelBuffers& buffers = channels_[channel];
    VFX_ASSERT(buffers.outputOLAPosition == 0 && buffers.emittedAhead + count < setup_.hopSize(), "Incorrect buffer state.");
    // The input buffer holds zeros past its valid samples, so this is the
    // coming frame with the missing input taken as silence.
    for (Module* module : chain_)
        module->saveChannelState(channel);
    // Effects may advance their history here; without the restore below, the hop would count twice
    // once its real frame arrives. PitchShifterImpl has a single saved state for all channels, so
    // the three steps must stay together.
    transformFrame(channel, withSide);
    for (Module* module : chain_)
        module->restoreChannelState(channel);

    // The frame's halves are swapped back as they are read (q stays within the first hop).
    const float* frame = fft_.frame().data() + setup_.fftSize / 2;
    // processFrame scales just the finished hops, so the unfinished sums read here need the gain
    // correction now.
    const float scale = 1.0f / setup_.wolaGain;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t q = buffers.emittedAhead + i;
        output[i] = (buffers.outputOLA[q] + frame[q] * synthesisWindow_[q]) * scale;
    }
    buffers.emittedAhead = static_cast<std::uint16_t>(buffers.emittedAhead + count);
}

} // namespace VFX::Spectral::Engine
