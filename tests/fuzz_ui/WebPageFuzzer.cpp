// Arbitrary bytes as a web page: its text and the applink answer, never a crash.

#include "platform/ui/detail/Html.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string page(reinterpret_cast<const char*>(bytes), size);
    (void)platform::ui::detail::visibleText(page);
    (void)platform::ui::detail::elementAttribute(page, "applink", 0, "href");
    (void)platform::ui::detail::elementAttribute(page, "a", 3, "HREF");
    return 0;
}
