// The main bundle of the tag-manager suite is a directory inside its private
// home (tests put default containers into it), set right after the home is made.

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Directories.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct ScratchBundle {
    ScratchBundle() {
        const char* home = std::getenv(platform::Directories::kHomeVariable);
        if (!home)
            std::abort(); // the scratch home must come first
        const std::string bundle = std::string(home) + "/bundle";
        std::filesystem::create_directories(bundle);
        setenv(platform::Bundle::kBundleVariable, bundle.c_str(), 1);
    }
};

// Right after the scratch home (priority 101).
__attribute__((init_priority(102))) const ScratchBundle kScratchBundle;

} // namespace
