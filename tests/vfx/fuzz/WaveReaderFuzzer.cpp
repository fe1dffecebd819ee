// libFuzzer target: arbitrary bytes through the WAVE reader.
#include "ExerciseWaveReader.h"

#include "vfx/utility/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = (VFX::Utility::setLogSink([](const char*, const char*) {}), true);
    (void)quiet;
    VFXTest::exerciseWaveReader(data, size);
    return 0;
}
