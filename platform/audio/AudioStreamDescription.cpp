/*
 * Builds the 16-bit PCM description and checks whether the fields of a given one agree with each
 * other.
 */
#include "platform/audio/AudioStreamDescription.h"

namespace platform {

AudioStreamDescription AudioStreamDescription::pcm16(double sampleRate, uint32_t channels) {
    AudioStreamDescription d;
    d.sampleRate = sampleRate;
    d.formatID = kFormatLinearPCM;
    d.formatFlags = kFlagIsSignedInteger | kFlagIsPacked;
    d.channelsPerFrame = channels;
    d.bitsPerChannel = 16;
    // One packet is one frame, so stereo gives 4 bytes for both.
    d.bytesPerFrame = 2 * channels;
    d.bytesPerPacket = d.bytesPerFrame;
    d.framesPerPacket = 1;
    return d;
}

bool AudioStreamDescription::isPcm16() const {
    return isSupportedLinearPcm() && !isFloat() && bitsPerChannel == 16;
}

bool AudioStreamDescription::isSupportedLinearPcm() const {
    if (formatID != kFormatLinearPCM || (formatFlags & kFlagIsBigEndian) != 0)
        return false;
    // Written as a negated range so that NaN, which fails every comparison, is rejected too.
    if (!(sampleRate >= 1.0 && sampleRate <= 1'000'000.0))
        return false;
    if (channelsPerFrame < 1 || channelsPerFrame > 16 || framesPerPacket != 1)
        return false;
    const bool bitsOk = isFloat() ? (bitsPerChannel == 32 || bitsPerChannel == 64)
                                  : (bitsPerChannel == 8 || bitsPerChannel == 16 || bitsPerChannel == 24 ||
                                     bitsPerChannel == 32);
    // Sizes must match with no padding: 24-bit stereo needs 2 * 24 / 8 = 6 bytes, and 8 is
    // refused. The channel limit above keeps the product small.
    return bitsOk && bytesPerFrame == channelsPerFrame * bitsPerChannel / 8 &&
           bytesPerPacket == bytesPerFrame;
}

} // namespace platform
