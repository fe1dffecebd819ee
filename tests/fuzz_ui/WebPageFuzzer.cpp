// Arbitrary bytes as a web page: its text, the applink answer, its nesting,
// and the page laid out, drawn, scrolled and tapped; never a crash. A page may
// name pictures on any host: the web view part runs only inside a private
// network namespace (nothing can leave the machine), and is skipped where one
// cannot be made.

#include "platform/ui/Renderer.h"
#include "platform/ui/WebView.h"
#include "platform/ui/detail/Html.h"
#include "platform/ui/detail/PageCost.h"

#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {
bool isolated = false;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    isolated = unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0;
    if (!isolated) std::fprintf(stderr, "no private network namespace: the web view is not fuzzed\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string page(reinterpret_cast<const char*>(bytes), size);
    (void)platform::ui::detail::visibleText(page);
    (void)platform::ui::detail::elementAttributes(page, "a", "href", 1000);
    (void)platform::ui::detail::elementAttributeIndex(page, 64, 1024, 16, 256);
    (void)platform::ui::detail::pageCost(
        page, {platform::ui::WebView::kMaximumNesting, platform::ui::WebView::kMaximumParts,
               platform::ui::WebView::kMaximumElements, platform::ui::WebView::kMaximumWordBytes,
               platform::ui::WebView::kMaximumStyleRules, platform::ui::WebView::kMaximumStyleMatches,
               platform::ui::WebView::kMaximumTableCells});

    if (!isolated) return 0;
    using namespace platform::ui;
    auto view = View::make<WebView>(Rect(0, 0, 120, 160));
    view->loadHTMLString(page, "http://127.0.0.1:9/page.html");
    (void)Renderer::renderView(*view, 1);
    view->setContentOffset({0, 80});
    (void)view->tapAt({60, 40});
    return 0;
}
