// The UI layer is the main thread's: in debug builds views, layers, the
// animation engine, the open transactions, the web view's texts and page
// processes abort when called from another thread, naming the object and the
// method.
#include "UiTestSupport.h"

#include "platform/ui/Animation.h"
#include "platform/ui/Layer.h"
#include "platform/ui/View.h"
#include "platform/ui/WebView.h"
#include "platform/ui/detail/AnimationEngine.h"
#include "platform/ui/detail/PageProcess.h"
#include "platform/ui/detail/TransactionState.h"

#include "support/AbortingCalls.h"

#include <gtest/gtest.h>

#include <memory>

using namespace platform::ui;
using testing_support::callFromWorker;

namespace {

// Each row below pairs a pattern for the expected abort message with a call that must cause it.
// What the call needs is made first, outside the worker, and only the checked expression runs on
// it. The fixture adds nothing to UiTest, and with WT_SEQUENCE_CHECKS at zero it has no tests.
class UiThreadChecksTest : public uitest::UiTest {};

#if WT_SEQUENCE_CHECKS

TEST_F(UiThreadChecksTest, CallsFromAnotherThreadAbortNamingTheObject) {
    // The patterns are regular expressions: "\\(" matches a plain parenthesis, and "[0-9]+" stands
    // for thread ids, which differ from run to run. The first row alone spells out the owning
    // thread too.
    testing_support::expectEachAborts({
        {"View::setFrame called on thread 'worker' \\(tid [0-9]+\\) but View belongs to thread '[^']+' "
         "\\(tid [0-9]+, the main thread\\)",
         [] {
             // Made before the worker call, so that setFrame, not the constructor, is what runs on
             // the wrong thread.
             auto view = std::make_shared<View>();
             callFromWorker([&] { view->setFrame({0, 0, 10, 10}); });
         }},
        {"Layer::setContentsGravity called on thread 'worker'",
         [] {
             auto view = std::make_shared<View>();
             // layer() runs on the worker as well, yet the expected message names the setter: a
             // check that aborted in layer() first would fail this row.
             callFromWorker([&] { view->layer().setContentsGravity(ContentsGravity::Center); });
         }},
        {"AnimationEngine::track called on thread 'worker'",
         [] {
             auto view = std::make_shared<View>();
             // Here too shared() and layerPointer() run on the worker before track, and must let
             // the call reach it.
             callFromWorker([&] { AnimationEngine::shared().track(view->layerPointer()); });
         }},
        {"TransactionState::attach called on thread 'worker'",
         [] {
             // The animation is added to no layer, so attach is the only step tried with it.
             auto animation = BasicAnimation::make(LayerProperty::Opacity, 0.0, 1.0, 0.25);
             callFromWorker([&] { detail::TransactionState::attach(*animation); });
         }},
        {"WebView::setStringLookup called on thread 'worker'",
         [] { callFromWorker([] { WebView::setStringLookup(nullptr); }); }},
        {"PageProcess::start called on thread 'worker'",
         [] { callFromWorker([] { detail::PageProcess::start({}); }); }},
    });
}

#endif

} // namespace
