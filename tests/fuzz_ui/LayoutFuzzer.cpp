// Arbitrary text as a storyboard and as a nib: views or a LayoutError, never a crash.

#include "platform/ui/Storyboard.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    using namespace platform::ui;
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    try {
        auto storyboard = Storyboard::fromText(text, "fuzz.layout");
        try {
            storyboard->instantiateInitialViewController();
        } catch (const LayoutError&) {
        }
    } catch (const LayoutError&) {
    }
    try {
        Nib::loadText(text, "fuzz.layout", nullptr);
    } catch (const LayoutError&) {
    }
    return 0;
}
