// Libraries opened on first use: a function found by name is the library's
// own and callable with its declared type, from any number of threads at
// once; a library that is not installed or a name it does not have is a
// clear "no" (null, with the loader's reason), never a crash.

#include "platform/foundation/LoadedLibrary.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>
#include <zlib.h>

namespace {

TEST(LoadedLibraryTest, AFunctionFoundByNameIsTheLibrarysOwnFromEveryThread) {
    const platform::LoadedLibrary zlib("libz.so.1");
    std::vector<std::string> versions(6);
    std::vector<std::thread> threads;
    for (auto& version : versions)
        threads.emplace_back([&zlib, &version] {
            if (const auto versionOf = zlib.function<decltype(&::zlibVersion)>("zlibVersion"))
                version = versionOf();
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(zlib.available());
    EXPECT_EQ(zlib.error(), "");
    for (const auto& version : versions)
        EXPECT_EQ(version, ZLIB_VERSION) << "the version of the headers this was built with";
    EXPECT_EQ(zlib.function<decltype(&::zlibVersion)>("noSuchFunctionInZlib"), nullptr);
}

TEST(LoadedLibraryTest, AMissingLibraryIsAClearNo) {
    const platform::LoadedLibrary missing("libwt-no-such-library.so.7");
    EXPECT_FALSE(missing.available());
    EXPECT_NE(missing.error().find("libwt-no-such-library.so.7"), std::string::npos) << missing.error();
    EXPECT_EQ(missing.function<decltype(&::zlibVersion)>("zlibVersion"), nullptr);
}

} // namespace
