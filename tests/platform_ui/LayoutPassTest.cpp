// The layout pass asked for before every frame: a view that asked to be laid
// out is, wherever it is in the tree and however it came there, and a tree
// where none asked lays nothing out.

#include "UiTestSupport.h"

#include "platform/ui/View.h"

#include <functional>

using namespace platform::ui;

namespace {

// Counts its layouts.
class CountingView : public View {
public:
    using View::View;
    void layoutSubviews() override {
        ++layouts;
        if (onLayout) onLayout();
    }
    int layouts = 0;
    std::function<void()> onLayout;
};

class LayoutPassTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        window = makeWindow();
        for (auto* view : {&top, &middle, &deep}) *view = View::make<CountingView>(Rect(0, 0, 10, 10));
        window->addSubview(top);
        top->addSubview(middle);
        middle->addSubview(deep);
        window->layoutIfNeeded();
    }

public: // reached by the rows of the table
    std::shared_ptr<Window> window;
    std::shared_ptr<CountingView> top, middle, deep;
};

TEST_F(LayoutPassTest, AViewThatAskedIsLaidOutOnceWhereverItIs) {
    const struct {
        const char* name;
        std::function<void(LayoutPassTest&)> ask;
        int top, middle, deep;
    } rows[] = {
        {"nobody asked", [](LayoutPassTest&) {}, 0, 0, 0},
        {"the deepest view", [](LayoutPassTest& t) { t.deep->setNeedsLayout(); }, 0, 0, 1},
        {"two in one branch", [](LayoutPassTest& t) { t.deep->setNeedsLayout(), t.top->setNeedsLayout(); }, 1, 0, 1},
        {"asked off the tree, then added",
         [](LayoutPassTest& t) {
             t.middle->removeFromSuperview();
             t.deep->setNeedsLayout();
             t.top->addSubview(t.middle); // the new superview is laid out too
         },
         1, 0, 1},
        {"asked by a layout above it",
         [](LayoutPassTest& t) {
             t.top->onLayout = [&t] { t.deep->setNeedsLayout(); };
             t.top->setNeedsLayout();
         },
         1, 0, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (auto* view : {top.get(), middle.get(), deep.get()}) view->layouts = 0;
        row.ask(*this);
        window->layoutIfNeeded();
        EXPECT_EQ(top->layouts, row.top);
        EXPECT_EQ(middle->layouts, row.middle);
        EXPECT_EQ(deep->layouts, row.deep);
        top->onLayout = nullptr;
        window->layoutIfNeeded();
        EXPECT_EQ(top->layouts + middle->layouts + deep->layouts, row.top + row.middle + row.deep) << "laid out again";
    }
}

} // namespace
