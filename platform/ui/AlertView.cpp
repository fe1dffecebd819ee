/*
 * Builds an alert from labels and buttons, puts it in its own window and takes it down again while
 * telling the delegate. Showing lays out the content, hands the window to the application and
 * records the alert in a shared weak list; a button tap or a call from code leads to one dismissal
 * path that undoes all three. The weak window reference and the dismissing flag together form the
 * state: no window means not shown, and a window with the flag set means it is on its way out.
 */
#include "platform/ui/AlertView.h"

#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"

#include <algorithm>

namespace platform::ui {

namespace {
constexpr double kWidth = 270;
constexpr double kButtonHeight = 44;
constexpr double kFadeDuration = 0.2;

// Weak entries, so the list keeps no alert alive; the order of showing is the order of the list.
std::vector<std::weak_ptr<AlertView>>& shown() {
    static std::vector<std::weak_ptr<AlertView>> list;
    return list;
}
} // namespace

AlertView::AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
                     std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles)
    : View(Rect(0, 0, kWidth, 100)), title_(std::move(title)), message_(std::move(message)), delegate_(std::move(delegate)) {
    // With an empty cancel title cancelIndex_ stays -1 and the first other button takes index 0.
    if (!cancelButtonTitle.empty()) {
        cancelIndex_ = 0;
        buttonTitles_.push_back(std::move(cancelButtonTitle));
    }
    for (auto& other : otherButtonTitles) buttonTitles_.push_back(std::move(other));
    setBackgroundColor(Color::white(0.97));
    layer().setCornerRadius(8);
    setClipsToBounds(true);
}

std::string AlertView::buttonTitleAtIndex(int index) const {
    return index >= 0 && index < numberOfButtons() ? buttonTitles_[size_t(index)] : std::string();
}

// Rebuilds the content from scratch, top down: y is the running offset, moved on by each label,
// then by the buttons, and finally gives the box its height.
void AlertView::layOut() {
    // Loops over a copy, as each removal changes the list of subviews itself.
    for (auto& subview : std::vector<ViewPtr>(subviews())) subview->removeFromSuperview();
    double y = 18;
    auto addLabel = [&](const std::string& text, Font font) {
        if (text.empty()) return;
        auto label = View::make<Label>(Rect(16, y, kWidth - 32, 0));
        label->setText(text);
        label->setFont(font);
        label->setNumberOfLines(0);
        label->setTextAlignment(TextAlignment::Center);
        // Measured at the label's own width of 238 (270 less 16 on each side), so the wrapped text
        // fits the frame set next.
        const double height = measureText(text, font, kWidth - 32).height;
        label->setFrame({16, y, kWidth - 32, height});
        addSubview(label);
        y += height + 6;
    };
    addLabel(title_, Font::boldSystem(17));
    addLabel(message_, Font::system(13));
    y += 12;
    // Exactly two buttons share a row, 135 wide each; one, or three and more, are stacked at full
    // width, so three add 132 to the height.
    const bool sideBySide = buttonTitles_.size() == 2;
    for (int index = 0; index < numberOfButtons(); ++index) {
        const Rect frame = sideBySide ? Rect(index * kWidth / 2, y, kWidth / 2, kButtonHeight)
                                      : Rect(0, y + index * kButtonHeight, kWidth, kButtonHeight);
        auto button = View::make<Button>(frame);
        button->setTitle(buttonTitles_[size_t(index)]);
        button->setTitleColor(Color::rgba(0, 0.478, 1));
        button->setFont(index == cancelIndex_ ? Font::boldSystem(17) : Font::system(17));
        button->setBackgroundColor(Color::white(0.97));
        button->layer().setBorderWidth(0.5);
        button->layer().setBorderColor(Color::white(0.8));
        button->setAccessibilityIdentifier("alert-button-" + std::to_string(index));
        // The alert holds the button and the button holds this action, so a strong reference here
        // would form a cycle.
        std::weak_ptr<View> weak = shared_from_this();
        button->addAction(ControlEvent::TouchUpInside, [weak, index](Control&) {
            if (auto self = std::static_pointer_cast<AlertView>(weak.lock())) self->buttonTapped(index);
        });
        addSubview(button);
    }
    const double height = y + (sideBySide ? kButtonHeight : kButtonHeight * numberOfButtons());
    const Rect screen = Screen::bounds();
    setFrame({(screen.width() - kWidth) / 2, (screen.height() - height) / 2, kWidth, height});
}

void AlertView::show() {
    // An alert that still has its window, even one fading out, is not shown a second time.
    if (!window_.expired()) return;
    layOut();
    auto window = std::make_shared<Window>();
    window->setWindowLevel(Window::kLevelAlert);
    window->setBackgroundColor(Color::white(0, 0.4));
    window->setAccessibilityIdentifier("alert");
    window->addSubview(shared_from_this());
    Application::shared().addWindow(window);
    // Kept weakly, because the window already holds this alert as a subview.
    window_ = window;
    shown().push_back(std::static_pointer_cast<AlertView>(shared_from_this()));
}

// During the fade the window still exists, so the flag is what makes a closing alert count as
// gone.
bool AlertView::isVisible() const { return !window_.expired() && !dismissing_; }

std::vector<std::shared_ptr<AlertView>> AlertView::visibleAlerts() {
    std::vector<std::shared_ptr<AlertView>> alerts;
    std::erase_if(shown(), [](const auto& weak) { return weak.expired(); });
    for (auto& weak : shown())
        if (auto alert = weak.lock(); alert && alert->isVisible()) alerts.push_back(alert);
    return alerts;
}

void AlertView::buttonTapped(int index) {
    // Keeps the alert alive if the delegate dismisses it at once from the click callback; the
    // dismissal below then finds no window and returns.
    auto keep = shared_from_this();
    if (auto delegate = delegate_.lock()) delegate->clickedButtonAtIndex(*this, index);
    dismissWithClickedButtonIndex(index, true);
}

void AlertView::dismissWithClickedButtonIndex(int index, bool animated) {
    auto window = window_.lock();
    // Repeated calls during a fade, or from inside willDismiss, stop here, so the delegate hears
    // one will/did pair per showing.
    if (!window || dismissing_) return;
    dismissing_ = true;
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    if (auto delegate = delegate_.lock()) delegate->willDismissWithButtonIndex(*this, index);
    // Owns the alert and the window until the fade is over. The state is cleared before the
    // delegate hears didDismiss, so the delegate may show the same alert again from that callback.
    auto finish = [self, window, index](bool) {
        window->close();
        self->removeFromSuperview();
        self->window_.reset();
        self->dismissing_ = false;
        std::erase_if(shown(), [&](const auto& weak) { return weak.lock() == self; });
        if (auto delegate = self->delegate_.lock()) delegate->didDismissWithButtonIndex(*self, index);
    };
    // Without animation the delegate hears didDismiss before this call returns.
    if (!animated) return finish(true);
    View::animate(kFadeDuration, [&] { window->setAlpha(0); }, finish);
}

} // namespace platform::ui
