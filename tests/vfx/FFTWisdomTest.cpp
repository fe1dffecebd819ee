// The planner's wisdom file, seen from fresh processes (plans are made once
// per process, so each case runs this suite's child case in a new process).

#include "TestSupport.h"

#include "vfx/math/FFT.h"
#include "vfx/math/FFTWisdom.h"
#include "vfx/utility/AlignedHeapBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

using VFX::Math::FFT_float_real_1D;

namespace {

constexpr const char* childFileVariable = "VFX_TEST_WISDOM_FILE";

// Plans one size in a new process using the given wisdom file; returns what
// it printed (its log lines and its verdict).
std::string planInChild(const std::string& wisdomFile, int* status)
{
    return VFXTest::run(std::string(childFileVariable) + "='" + wisdomFile
            + "' /proc/" + std::to_string(::getpid()) + "/exe --gtest_also_run_disabled_tests --gtest_filter=FFTWisdomChild.* 2>&1",
        status);
}

ino_t inodeOf(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

std::string startOf(const std::string& path)
{
    const auto bytes = VFXTest::readFile(path);
    return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(bytes.size(), 16)));
}

} // namespace

// Runs only as the child of the cases below (hence disabled): plans 2048 points with the file
// named by the environment and checks the transform still inverts exactly.
TEST(FFTWisdomChild, DISABLED_PlansAndTransforms)
{
    const char* file = std::getenv(childFileVariable);
    ASSERT_NE(file, nullptr) << "runs as a child process of the FFTWisdom cases";
    VFX::Math::setFFTWisdomFile(file);
    constexpr unsigned size = 2048;
    auto measuring = VFX::Utility::Storage::measuring();
    FFT_float_real_1D::carveWorkBuffer(size, measuring);
    VFX::Utility::AlignedHeapBuffer block;
    ASSERT_TRUE(block.resize(measuring.consumed()));
    VFX::Utility::Storage storage(block.begin(), block.end());
    FFT_float_real_1D fft;
    fft.resize(size, FFT_float_real_1D::carveWorkBuffer(size, storage));

    std::vector<float> signal(size), frame(size), real(size / 2 + 1), imaginary(size / 2 + 1);
    for (unsigned n = 0; n < size; ++n)
        signal[n] = std::sin(0.01f * static_cast<float>(n * n % 977));
    fft.transform(signal.data(), real.data(), imaginary.data());
    fft.inverseTransform(real.data(), imaginary.data(), frame.data());
    for (unsigned n = 0; n < size; ++n)
        ASSERT_NEAR(frame[n], signal[n], 1e-5f) << n;
}

TEST(FFTWisdom, MeasuredOnceThenRecalledFromTheFile)
{
    VFXTest::ScratchDirectory scratch;
    const std::string file = scratch.path("cache/fftwf-wisdom");
    int status = -1;
    const std::string first = planInChild(file, &status);
    ASSERT_EQ(status, 0) << first;
    ASSERT_EQ(startOf(file).rfind("(fftw-", 0), 0u) << "the measurement is kept, in a directory made for it";
    const ino_t kept = inodeOf(file);

    const std::string second = planInChild(file, &status);
    ASSERT_EQ(status, 0) << second;
    EXPECT_EQ(inodeOf(file), kept) << "a recalled size is not measured, so the file is not rewritten";
    EXPECT_EQ(second.find("wisdom"), std::string::npos) << second;
}

TEST(FFTWisdom, BadFilesCostOnlyANewMeasurement)
{
    struct Case {
        const char* name;
        std::vector<unsigned char> contents;
        const char* logged;
    };
    const std::vector<Case> cases{
        {"malformed", {'(', 'f', 'f', 't', 'w', '-', 'x', ' ', '#', 'q'}, "unreadable or malformed; measuring again"},
        {"oversized", std::vector<unsigned char>((1u << 20) + 1, ' '), "too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VFXTest::ScratchDirectory scratch;
        const std::string file = scratch.path("fftwf-wisdom");
        VFXTest::writeFile(file, c.contents);
        int status = -1;
        const std::string output = planInChild(file, &status);
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find(c.logged), std::string::npos) << output;
        EXPECT_EQ(startOf(file).rfind("(fftw-", 0), 0u) << "replaced by good wisdom";
    }
}
