/*
 * Loads sound files into OpenAL buffers and plays them on a fixed pool of sources. Construction
 * opens the device and context, then fills the buffers, then creates the sources; destruction
 * undoes this with the sources first. A play request takes the first idle source, attaches the
 * buffer, sets pitch and start offset, and starts it. Name 0 marks an empty slot throughout, and
 * openALIsActive_ lets loading, cleanup and playing return early when no device could be opened.
 * Since OpenAL keeps one pending error, several methods clear it before the call they want to
 * check.
 */
#include "app/audio/OpenALPlayer.h"

#include "app/audio/OpenALAudioData.h"
#include "platform/audio/AudioSystem.h"
#include "platform/foundation/Log.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {

// Passed as the second coordinate, with a point's x and y as the first and third: the starting
// point (0, -70) becomes (0, 25, -70).
constexpr float kSourceHeight = 25;
// Under OpenAL's default distance model a mono source plays at full gain up to this distance and
// at half gain at twice it, 100.
constexpr float kReferenceDistance = 50;

// Headless runs have no sound card: OpenAL plays into its null back end
// unless the environment already chose one (a test may choose "wave").
void chooseHeadlessBackEnd() {
    if (std::getenv("ALSOFT_DRIVERS"))
        return;
    if (platform::AudioSystem::configuration().backend == platform::AudioConfiguration::Backend::Simulated)
        setenv("ALSOFT_DRIVERS", "null", 0);
}

} // namespace

// The table is built once, on the first call. Each entry multiplies the one before it in single
// precision, so entry 7 is about 1.498.
const std::array<float, 12>& OpenALPlayer::semitoneRatios() {
    static const std::array<float, 12> ratios = [] {
        std::array<float, 12> table{};
        table[0] = 1.0f;
        for (size_t k = 1; k < table.size(); ++k)
            table[k] = table[k - 1] * 1.0594631f;
        return table;
    }();
    return ratios;
}

// Tone 19 is one octave (19 / 12 = 1) and 7 semitones (19 % 12), so 2 × 1.498, about 3.0. The tone
// is unsigned, so the pitch is at least 1.
float OpenALPlayer::pitchForTone(uint16_t tone) {
    return float(std::pow(2.0, double(tone / 12)) * double(semitoneRatios()[tone % 12]));
}

OpenALPlayer::OpenALPlayer(const std::vector<std::string>& paths) : sourcePos_{0, -70} {
    initOpenAL();
    initBuffers(paths);
    initSources();
}

// Sources go first because OpenAL refuses to delete a buffer that is still attached to one, and
// both need the context that teardownOpenAL destroys.
OpenALPlayer::~OpenALPlayer() {
    deleteSources();
    deleteBuffers();
    teardownOpenAL();
}

void OpenALPlayer::initOpenAL() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "OpenALPlayer");
    // Must precede alcOpenDevice, since OpenAL Soft reads ALSOFT_DRIVERS when it initialises.
    chooseHeadlessBackEnd();
    device_ = alcOpenDevice(nullptr);
    if (!device_) {
        // No sound output: the player stays inactive and the application goes on without it.
        platform::Log::write("Couldn't open OpenAL Device.");
        return;
    }
    context_ = alcCreateContext(device_, nullptr);
    if (!context_) {
        platform::Log::write("Couldn't create OpenAL Context.");
        // Without a context the device is of no use; closing it here and clearing the pointer
        // keeps teardownOpenAL from closing it again.
        alcCloseDevice(device_);
        device_ = nullptr;
        return;
    }
    alcMakeContextCurrent(context_);
    alGetError();
    openALIsActive_ = true;
}

void OpenALPlayer::teardownOpenAL() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "OpenALPlayer");
    openALIsActive_ = false;
    if (context_) {
        // A context must not be current when it is destroyed, and it has to go before its device
        // is closed.
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context_);
    }
    if (device_)
        alcCloseDevice(device_);
    context_ = nullptr;
    device_ = nullptr;
    // The names belonged to the closed device.
    sources_.fill(0);
    buffers_.fill(0);
    retiredBuffers_.clear();
}

void OpenALPlayer::initBuffers(const std::vector<std::string>& paths) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "OpenALPlayer");
    // Paths beyond the sixteenth are ignored. A file that fails to load stores 0 in its own slot,
    // so the later buffers keep the index of their path.
    for (size_t i = 0; i < paths.size() && i < size_t(kBuffers); ++i)
        replaceBuffer(int(i), getBufferFromPath(paths[i]));
}

// Takes ownership of the new name and frees the old one. A finished source still holds its buffer,
// so the delete can fail even when nothing is playing; the old name is then kept in
// retiredBuffers_ until deleteBuffers.
void OpenALPlayer::replaceBuffer(int index, unsigned name) {
    unsigned& slot = buffers_[size_t(index)];
    if (slot != 0 && slot != name) {
        alGetError();
        alDeleteBuffers(1, &slot);
        if (alGetError() != AL_NO_ERROR)
            retiredBuffers_.push_back(slot); // still attached to a source; deleted with the rest
    }
    slot = name;
}

void OpenALPlayer::deleteBuffers() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "OpenALPlayer");
    if (!openALIsActive_)
        return;
    // Detaches the buffers so that they can be deleted. After deleteSources the names are 0 and
    // this loop does nothing.
    for (int i = 0; i < kSources; ++i)
        if (sources_[size_t(i)])
            alSourcei(sources_[size_t(i)], AL_BUFFER, 0);
    for (unsigned& name : buffers_) {
        if (name)
            alDeleteBuffers(1, &name);
        name = 0;
    }
    for (unsigned name : retiredBuffers_)
        alDeleteBuffers(1, &name);
    retiredBuffers_.clear();
    alGetError();
}

void OpenALPlayer::deleteSources() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "OpenALPlayer");
    if (!openALIsActive_)
        return;
    // OpenAL stops a playing source when it is deleted, so no separate stop is needed.
    for (unsigned& name : sources_) {
        if (name)
            alDeleteSources(1, &name);
        name = 0;
    }
    alGetError();
}

unsigned OpenALPlayer::getBufferFromPath(const std::string& path) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "OpenALPlayer");
    if (!openALIsActive_)
        return 0;
    if (path.empty()) {
        std::printf("Could not find file!\n");
        return 0;
    }
    auto data = MyGetOpenALAudioData(path);
    if (!data)
        return 0;
    ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        platform::Log::writeFormat("error loading sound: %x", unsigned(error));
        return 0;
    }
    ALuint name = 0;
    alGenBuffers(1, &name);
    if ((error = alGetError()) != AL_NO_ERROR) {
        platform::Log::writeFormat("Error Generating Buffers: %x", unsigned(error));
        return 0;
    }
    // The library has no in-place buffers: the samples are copied, so the memory goes with `data`.
    alBufferData(name, data->format, data->samples.data(), ALsizei(data->byteSize()), data->sampleRate);
    if ((error = alGetError()) != AL_NO_ERROR)
        platform::Log::writeFormat("error attaching audio to buffer: %x", unsigned(error));
    return name;
}

unsigned OpenALPlayer::createSimpleSource() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "OpenALPlayer");
    alGetError();
    ALuint name = 0;
    alGenSources(1, &name);
    ALenum error = alGetError();
    // A device may offer fewer sources than kSources. The slot then holds 0, and
    // getFirstIdleSource passes over it.
    if (error != AL_NO_ERROR) {
        platform::Log::writeFormat("Error generating sources! %x", unsigned(error));
        return 0;
    }
    alSourcei(name, AL_LOOPING, AL_FALSE);
    alSource3f(name, AL_POSITION, sourcePos_.x, kSourceHeight, sourcePos_.y);
    alSourcef(name, AL_REFERENCE_DISTANCE, kReferenceDistance);
    if ((error = alGetError()) != AL_NO_ERROR)
        platform::Log::writeFormat("Error attaching buffer to source: %x", unsigned(error));
    return name;
}

void OpenALPlayer::initSources() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "OpenALPlayer");
    if (!openALIsActive_)
        return;
    for (unsigned& name : sources_)
        name = createSimpleSource();
}

bool OpenALPlayer::busyStateForSource(int index) const {
    WT_ASSERT_ON_SEQUENCE(sequence_, "OpenALPlayer");
    const unsigned name = source(index);
    if (!openALIsActive_ || name == 0)
        return false;
    // Stays idle if the query fails. A paused source counts as busy, so a new sound does not take
    // its place.
    ALint state = AL_INITIAL;
    alGetSourcei(name, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING || state == AL_PAUSED;
}

void OpenALPlayer::startSoundAtSource(int index) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "OpenALPlayer");
    alGetError();
    alSourcePlay(source(index));
    if (ALenum error = alGetError(); error != AL_NO_ERROR)
        platform::Log::writeFormat("error starting source: %x", unsigned(error));
}

void OpenALPlayer::stopSoundAtSource(int index) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "OpenALPlayer");
    alGetError();
    alSourceStop(source(index));
    if (ALenum error = alGetError(); error != AL_NO_ERROR)
        platform::Log::writeFormat("error stopping source: %x", unsigned(error));
}

void OpenALPlayer::playBuffer(int index, uint16_t tone) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "OpenALPlayer");
    playBufferWithPitch(index, pitchForTone(tone));
}

void OpenALPlayer::playBufferWithPitch(int index, float pitch, float startSeconds) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "OpenALPlayer");
    if (!openALIsActive_ || buffer(index) == 0)
        return;
    // When all sources are busy the new sound is dropped; nothing already playing is cut off.
    const int free = getFirstIdleSource();
    if (free < 0)
        return;
    // The buffer is attached before the offset is set, because the offset is measured within it.
    // The pitch is set on each use, since a source keeps the one from its last sound.
    alSourcei(source(free), AL_BUFFER, ALint(buffer(index)));
    setPitch(pitch, free);
    if (startSeconds > 0) {
        // Returning here leaves the source unstarted, so it remains idle and the next request can
        // take it.
        if (startSeconds >= bufferSeconds(buffer(index))) {
            platform::Log::writeFormat("start %.3f s lies past the end of buffer %d", double(startSeconds), index);
            return;
        }
        // Kept by the source and applied when it starts.
        alGetError();
        alSourcef(source(free), AL_SEC_OFFSET, startSeconds);
        if (ALenum error = alGetError(); error != AL_NO_ERROR) {
            platform::Log::writeFormat("error seeking source: %x", unsigned(error));
            return;
        }
    }
    startSoundAtSource(free);
}

float OpenALPlayer::bufferSeconds(unsigned name) {
    ALint bytes = 0, frequency = 0, channels = 0, bits = 0;
    alGetBufferi(name, AL_SIZE, &bytes);
    alGetBufferi(name, AL_FREQUENCY, &frequency);
    alGetBufferi(name, AL_CHANNELS, &channels);
    alGetBufferi(name, AL_BITS, &bits);
    // 44,100 Hz, one channel and 16 bits make 88,200 bytes per second, so 176,400 bytes last 2 s.
    // The double keeps the product from overflowing an int; if the queries give zeros the length
    // is 0, and a positive start then counts as past the end.
    const double bytesPerSecond = double(frequency) * channels * bits / 8;
    return bytesPerSecond > 0 ? float(bytes / bytesPerSecond) : 0.0f;
}

int OpenALPlayer::getFirstIdleSource() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, "OpenALPlayer");
    for (int i = 0; i < kSources; ++i)
        if (source(i) != 0 && !busyStateForSource(i))
            return i;
    return -1;
}

void OpenALPlayer::setPitch(float pitch, int sourceIndex) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "OpenALPlayer");
    alSourcef(source(sourceIndex), AL_PITCH, pitch);
}

float OpenALPlayer::pitchOfSource(int sourceIndex) const {
    WT_ASSERT_ON_SEQUENCE(sequence_, "OpenALPlayer");
    ALfloat pitch = 0;
    alGetSourcef(source(sourceIndex), AL_PITCH, &pitch);
    return pitch;
}

float OpenALPlayer::playbackPositionOfSource(int sourceIndex) const {
    WT_ASSERT_ON_SEQUENCE(sequence_, "OpenALPlayer");
    ALfloat seconds = 0;
    alGetSourcef(source(sourceIndex), AL_SEC_OFFSET, &seconds);
    return seconds;
}

void OpenALPlayer::setPosition(OpenALPoint point, int sourceIndex) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "OpenALPlayer");
    alSource3f(source(sourceIndex), AL_POSITION, point.x, kSourceHeight, point.y);
}

void OpenALPlayer::setListenerRotation(float radians) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "OpenALPlayer");
    listenerRotation_ = radians;
    // The quarter turn makes rotation 0 face along (0, 1, 0); a rotation of π/2 faces along (-1,
    // 0, 0). The last three values, the up vector, stay (0, 0, 1).
    const double angle = double(radians) + std::numbers::pi / 2;
    const ALfloat orientation[6] = {float(std::cos(angle)), float(std::sin(angle)), 0, 0, 0, 1};
    alListenerfv(AL_ORIENTATION, orientation);
}
