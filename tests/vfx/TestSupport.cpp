/*
 * Provides what tests need around the code under test: temporary directories, captured log lines,
 * shell commands, whole-file access and hand-assembled WAVE files. Log capture works through one
 * process-wide sink and one shared list guarded by a mutex, so captures must not overlap. The byte
 * builder returns itself from each call, and makeWave chains those calls to nest the chunks from
 * the inside out, since a size field can be written only once its content is known.
 */
#include "TestSupport.h"

// GCC 12 reports a false stringop-overflow for appends to vector<unsigned
// char> once they are inlined at -O3.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif

#include "vfx/utility/Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <sys/wait.h>

namespace VFXTest {

ScratchDirectory::ScratchDirectory()
{
    // mkdtemp writes the chosen name over the X characters, so it needs a writable string and the
    // result is read back from the same one.
    std::string pattern = (std::filesystem::temp_directory_path() / "vfx-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory()
{
    // The overload taking an error code does not throw, which matters in a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

namespace {
// The sink is a plain function pointer and cannot carry an object, hence the file-level list. The
// lock covers lines logged from several threads.
std::mutex logMutex;
std::vector<std::string> capturedLines;

void captureLine(const char* name, const char* line)
{
    std::lock_guard lock(logMutex);
    capturedLines.push_back(std::string(name) + ": " + line);
}
} // namespace

// Empties the list before installing the sink, so a capture starts without lines from an earlier
// one.
LogCapture::LogCapture()
{
    std::lock_guard lock(logMutex);
    capturedLines.clear();
    VFX::Utility::setLogSink(&captureLine);
}

// Removes the sink whichever capture installed it; a second live capture would stop receiving
// lines.
LogCapture::~LogCapture()
{
    VFX::Utility::setLogSink(nullptr);
}

// Returns a copy made under the lock, so callers can go through it while logging continues.
std::vector<std::string> LogCapture::lines()
{
    std::lock_guard lock(logMutex);
    return capturedLines;
}

bool LogCapture::contains(const std::string& text) const
{
    for (const auto& line : lines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// Collects standard output alone; a command has to add 2>&1 for its errors to be included. The
// output may be binary, as it is appended by byte count.
std::string run(const std::string& command, int* status)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("popen failed");
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, count);
    const int result = ::pclose(pipe);
    // -1 stands for a command ended by a signal, which has no exit code of its own.
    if (status)
        *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

// A file that cannot be opened yields an empty vector, the same as an empty file.
std::vector<unsigned char> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies exactly four characters, so shorter names need their padding, as in "fmt ".
Bytes& Bytes::tag(const char* text)
{
    data.insert(data.end(), text, text + 4);
    return *this;
}

Bytes& Bytes::u16(std::uint32_t value)
{
    for (int i = 0; i < 2; ++i)
        data.push_back(static_cast<unsigned char>(value >> (8 * i)));
    return *this;
}

// Keeps the low 24 bits: 0x800000 becomes 00 00 80.
Bytes& Bytes::u24(std::uint32_t value)
{
    for (int i = 0; i < 3; ++i)
        data.push_back(static_cast<unsigned char>(value >> (8 * i)));
    return *this;
}

Bytes& Bytes::u32(std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        data.push_back(static_cast<unsigned char>(value >> (8 * i)));
    return *this;
}

// Copies the bit pattern instead of converting the value, so NaN and subnormal numbers reach the
// file unchanged.
Bytes& Bytes::f32(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return u32(bits);
}

Bytes& Bytes::raw(const std::vector<unsigned char>& bytes)
{
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
}

Bytes& Bytes::zeros(std::size_t count)
{
    data.insert(data.end(), count, 0);
    return *this;
}

std::vector<unsigned char> makeWave(const WaveFormat& format, const std::vector<unsigned char>& samples,
    const std::vector<unsigned char>& chunkBeforeData, std::int64_t riffSizeDelta, std::int64_t dataSizeDelta)
{
    // A negative setting means derive it: 24 / 8 * 2 = 6 for 24-bit stereo. Zero is a real value,
    // used for malformed files.
    const std::uint16_t blockAlign = format.blockAlign >= 0 ? static_cast<std::uint16_t>(format.blockAlign)
                                                            : static_cast<std::uint16_t>(format.bits / 8 * format.channels);
    Bytes fmt;
    fmt.u16(format.tag).u16(format.channels).u32(format.sampleRate).u32(format.sampleRate * blockAlign)
        .u16(blockAlign).u16(format.bits);
    // The length of the extension that follows: 2 + 4 + 16 = 22 bytes, which with the 16 basic
    // bytes and this field makes 40.
    if (format.formatSize >= 18)
        fmt.u16(format.formatSize == 40 ? 22 : 0);
    if (format.formatSize == 40) {
        fmt.u16(format.bits).u32(0);
        fmt.raw({format.subtype, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
            0x71});
    }
    Bytes body;
    body.tag("WAVE").tag("fmt ").u32(format.formatSize).raw(fmt.data).raw(chunkBeforeData);
    // The delta alters the declared size and not the bytes: 4 bytes with a delta of 2 claim to be
    // 6.
    body.tag("data").u32(static_cast<std::uint32_t>(static_cast<std::int64_t>(samples.size()) + dataSizeDelta)).raw(samples);
    Bytes file;
    // The RIFF size counts from "WAVE" onwards. Two 16-bit mono samples give 4 + 24 + 8 + 4 = 40,
    // in a file of 48 bytes.
    file.tag("RIFF").u32(static_cast<std::uint32_t>(static_cast<std::int64_t>(body.data.size()) + riffSizeDelta)).raw(body.data);
    return file.data;
}

} // namespace VFXTest
