// Gives the test process a home of its own before anything runs: the
// application home (user defaults, stores, keychain) points at a fresh
// scratch directory, removed when the process ends. Suites run side by side
// (ctest -j, several copies of one suite) and never share a store file, and
// nothing reads or writes the real per-user home. The child processes of
// death tests make their own.
//
// Link this file into a suite's executable; it needs no call.

#include "platform/foundation/Directories.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class ScratchHome {
public:
    ScratchHome() {
        std::string pattern = std::string("/tmp/") + program_invocation_short_name + "-home-XXXXXX";
        if (const char* made = mkdtemp(pattern.data())) {
            path_ = made;
            setenv(platform::Directories::kHomeVariable, path_.c_str(), 1);
        } else {
            // Without a private home the suite would share the user's: refuse to run.
            std::abort();
        }
    }
    ~ScratchHome() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

private:
    std::string path_;
};

// Made before every other static object of the executable (the first
// priority open to programs), so that no static initializer reads the real home.
__attribute__((init_priority(101))) const ScratchHome kScratchHome;

} // namespace
