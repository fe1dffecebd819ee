// Points the application home (user defaults, stores) and the main bundle at
// a fresh scratch directory before any test runs, and removes it when the process ends, also
// in the child processes of death tests.

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Directories.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class ScratchHome {
public:
    ScratchHome() {
        char pattern[] = "/tmp/tagmanager-home-XXXXXX";
        if (const char* made = mkdtemp(pattern)) {
            path_ = made;
            setenv(platform::Directories::kHomeVariable, path_.c_str(), 1);
            // The main bundle: tests put default containers into it.
            const std::string bundle = path_ + "/bundle";
            std::filesystem::create_directories(bundle);
            setenv(platform::Bundle::kBundleVariable, bundle.c_str(), 1);
        }
    }
    ~ScratchHome() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }

private:
    std::string path_;
};

// Made before main() so that nothing reads the real home first.
const ScratchHome kScratchHome;

} // namespace
