#pragma once
// A small OpenAL sound player: 16 buffers (one per loaded file), 32 sources,
// and playback of a buffer on the first idle source at a pitch, given
// directly or in equal-tempered semitones (the pitch raises the sound and
// plays it faster together). Main thread only (checked in debug builds);
// OpenAL mixes on its own.
//
// Without a sound card OpenAL opens its "null" back end when the audio
// system is simulated (or whatever ALSOFT_DRIVERS names). A device or context
// that cannot be opened leaves the player inactive: it logs, plays nothing,
// and the process goes on.
#include "platform/runloop/SequenceAffinity.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct ALCdevice_struct;
struct ALCcontext_struct;

struct OpenALPoint {
    float x = 0, y = 0;
};

class OpenALPlayer {
public:
    static constexpr int kSources = 32;
    static constexpr int kBuffers = 16;

    // The twelve equal-tempered ratios, ratio[k] = ratio[k-1] × 1.0594631 in single precision.
    static const std::array<float, 12>& semitoneRatios();
    // The pitch of a tone in semitones: 2^(tone div 12) × ratio[tone mod 12].
    static float pitchForTone(uint16_t tone);

    explicit OpenALPlayer(const std::vector<std::string>& paths);
    ~OpenALPlayer();
    OpenALPlayer(const OpenALPlayer&) = delete;
    OpenALPlayer& operator=(const OpenALPlayer&) = delete;

    void initOpenAL();
    void teardownOpenAL();
    // Loads the paths into buffers 0, 1, ... (at most kBuffers).
    void initBuffers(const std::vector<std::string>& paths);
    void deleteBuffers();
    void deleteSources();
    // 0 when the file cannot be loaded.
    unsigned getBufferFromPath(const std::string& path);
    unsigned createSimpleSource();
    void initSources();
    bool busyStateForSource(int index) const;
    void startSoundAtSource(int index);
    void stopSoundAtSource(int index);
    void playBuffer(int index, uint16_t tone);
    void playBuffer(int index) { playBufferWithPitch(index, 1.0f); }
    // Plays from `startSeconds` into the buffer (in the buffer's own time,
    // before the pitch speeds it up); a start past its end plays nothing.
    void playBufferWithPitch(int index, float pitch, float startSeconds = 0);
    int getFirstIdleSource() const;
    void setPitch(float pitch, int sourceIndex);
    float pitchOfSource(int sourceIndex) const;
    // How far a source is into its buffer, in seconds of the buffer's own time.
    float playbackPositionOfSource(int sourceIndex) const;
    void setPosition(OpenALPoint point, int sourceIndex);
    void setListenerRotation(float radians);

    float listenerRotation() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "OpenALPlayer");
        return listenerRotation_;
    }
    OpenALPoint sourcePos() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "OpenALPlayer");
        return sourcePos_;
    }
    bool openALIsActive() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "OpenALPlayer");
        return openALIsActive_;
    }
    // Buffer and source names (0 where there is none).
    unsigned buffer(int index) const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "OpenALPlayer");
        return index >= 0 && index < kBuffers ? buffers_[size_t(index)] : 0;
    }
    unsigned source(int index) const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "OpenALPlayer");
        return index >= 0 && index < kSources ? sources_[size_t(index)] : 0;
    }

private:
    void replaceBuffer(int index, unsigned name) WT_REQUIRES(sequence_);
    // The length of a buffer's sound in seconds (0 for none).
    static float bufferSeconds(unsigned name);

    WT_SEQUENCE_AFFINITY(sequence_);
    std::array<unsigned, kSources> sources_ WT_GUARDED_BY(sequence_){};
    std::array<unsigned, kBuffers> buffers_ WT_GUARDED_BY(sequence_){};
    // Replaced while a source still played them.
    std::vector<unsigned> retiredBuffers_ WT_GUARDED_BY(sequence_);
    ALCdevice_struct* device_ WT_GUARDED_BY(sequence_) = nullptr;
    ALCcontext_struct* context_ WT_GUARDED_BY(sequence_) = nullptr;
    OpenALPoint sourcePos_ WT_GUARDED_BY(sequence_);
    float listenerRotation_ WT_GUARDED_BY(sequence_) = 0;
    bool openALIsActive_ WT_GUARDED_BY(sequence_) = false;
};
