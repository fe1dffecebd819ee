/*
 * Keeps the FFTW planner's wisdom in one file: a load imports it before planning, and a save
 * exports the whole of it after a new measurement. Both resolve the path through fftWisdomFile at
 * the moment of the call, and both run under plannerMutex, which also guards loadedPath. The path
 * override has a lock of its own, so changing it does not wait for a measurement in progress.
 */
#include "vfx/math/FFTWisdom.h"

#include "vfx/utility/Log.h"

#include <fftw3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace VFX::Math {

platform::Mutex Detail::plannerMutex;

namespace {

// Wisdom for every size the engine plans is a few kilobytes.
constexpr std::uintmax_t maximumWisdomBytes = 1u << 20;

// Taken while plannerMutex is already held during a load or save, so code holding this one must
// not go on to take plannerMutex.
platform::Mutex pathMutex;
// Unset selects the default location, whereas a set but empty string turns the file off.
std::optional<std::string> pathOverride WT_GUARDED_BY(pathMutex);
std::optional<std::string> loadedPath WT_GUARDED_BY(Detail::plannerMutex);

std::string defaultWisdomFile()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && *cache != '\0')
        return std::string(cache) + "/walkie-talkie/fftwf-wisdom";
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0')
        return std::string(home) + "/.cache/walkie-talkie/fftwf-wisdom";
    return {};
}

// FFTW hands the exported string over to the caller, to be released with free rather than delete.
struct FreeString {
    void operator()(char* text) const { std::free(text); }
};

} // namespace

void setFFTWisdomFile(std::string path)
{
    platform::MutexLock lock(pathMutex);
    pathOverride = std::move(path);
}

std::string fftWisdomFile()
{
    platform::MutexLock lock(pathMutex);
    return pathOverride ? *pathOverride : defaultWisdomFile();
}

bool Detail::loadFFTWisdom()
{
    const std::string path = fftWisdomFile();
    if (path.empty() || loadedPath == path)
        return false;
    // Recorded before the read, so a missing or malformed file is not tried again for each new
    // size; a changed path makes the next call load once more.
    loadedPath = path;
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path, error);
    if (error)
        return false; // nothing learned yet
    if (bytes > maximumWisdomBytes) {
        Utility::log("FFT wisdom file %s is too large (%ju bytes); measuring again", path.c_str(), bytes);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in || fftwf_import_wisdom_from_string(text.str().c_str()) == 0) {
        Utility::log("FFT wisdom file %s is unreadable or malformed; measuring again", path.c_str());
        return false;
    }
    return true;
}

bool Detail::saveFFTWisdom()
{
    const std::string path = fftWisdomFile();
    if (path.empty())
        return false;
    const std::unique_ptr<char, FreeString> text(fftwf_export_wisdom_to_string());
    if (!text)
        return false;
    const std::filesystem::path target(path);
    // The process id keeps two processes from writing the same temporary file, and staying in the
    // target's directory lets the rename replace the target in one step.
    const std::string aside = path + ".tmp-" + std::to_string(::getpid());
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    {
        std::ofstream out(aside, std::ios::binary | std::ios::trunc);
        out << text.get();
        // Closing flushes the buffer, so a full disk shows in the stream state before the rename.
        out.close();
        if (!out) {
            Utility::log("FFT wisdom could not be written to %s", aside.c_str());
            std::filesystem::remove(aside, error);
            return false;
        }
    }
    std::filesystem::rename(aside, target, error);
    if (error) {
        Utility::log("FFT wisdom could not be saved as %s: %s", path.c_str(), error.message().c_str());
        std::filesystem::remove(aside, error);
        return false;
    }
    return true;
}

} // namespace VFX::Math
