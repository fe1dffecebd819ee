#pragma once
// Shared helpers of the engine's tests: a scratch directory, captured log
// lines, an allocation counter, running tools, and building WAVE bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace VFXTest {

// A fresh directory removed (with its contents) at destruction.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    std::string path(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Collects the engine's log lines while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    static std::vector<std::string> lines();
    bool contains(const std::string& text) const;
};

// Counts heap allocations (malloc and operator new) made while alive.
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    long count() const;
};

// Runs a shell command; returns its standard output (and the exit status).
std::string run(const std::string& command, int* status = nullptr);

std::vector<unsigned char> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<unsigned char>& bytes);

// Little-endian byte assembly for hand-made WAVE files.
struct Bytes {
    std::vector<unsigned char> data;
    Bytes& tag(const char* text);
    Bytes& u16(std::uint32_t value);
    Bytes& u24(std::uint32_t value);
    Bytes& u32(std::uint32_t value);
    Bytes& f32(float value);
    Bytes& raw(const std::vector<unsigned char>& bytes);
    Bytes& zeros(std::size_t count);
};

struct WaveFormat {
    std::uint16_t tag = 1;
    std::uint16_t channels = 1;
    std::uint32_t sampleRate = 44100;
    std::uint16_t bits = 16;
    std::uint32_t formatSize = 16;   // 16, 18 or 40
    std::int32_t blockAlign = -1;    // -1: bits / 8 * channels
    std::uint8_t subtype = 1;        // extensible: 1 PCM, 3 float
};

// A complete file: RIFF header, "fmt " chunk, optional extra chunk before the
// data, "data" chunk. riffSizeDelta and dataSizeDelta falsify the size fields.
std::vector<unsigned char> makeWave(const WaveFormat& format, const std::vector<unsigned char>& samples,
    const std::vector<unsigned char>& chunkBeforeData = {}, std::int64_t riffSizeDelta = 0,
    std::int64_t dataSizeDelta = 0);

} // namespace VFXTest
