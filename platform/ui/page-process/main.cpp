// The page process a web view starts for every page it shows (platform/ui/detail/PagePainter.h).

#include "SanitizerOptions.h"
#include "platform/ui/detail/PagePainter.h"

int main(int argc, char** argv) { return platform::ui::detail::pageProcessMain(argc, argv, nullptr); }
