#include "platform/ui/TextField.h"

#include <algorithm>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Path.h"
#include "platform/ui/Window.h"

#include <algorithm>

namespace platform::ui {

namespace {
// The start of the last UTF-8 character of a text.
size_t lastCharacterStart(const std::string& text) {
    size_t at = text.size();
    while (at > 0) {
        --at;
        if ((static_cast<unsigned char>(text[at]) & 0xc0) != 0x80) break;
    }
    return at;
}
} // namespace

TextField::TextField(const Rect& frame) : Control(frame) { setOpaque(false); }

TextField::~TextField() {
    if (inputAccessoryView_) inputAccessoryView_->removeFromSuperview();
}

void TextField::setText(std::string text) {
    if (text.size() > kMaximumLength) text.resize(lastCharacterStart(text.substr(0, kMaximumLength + 1)));
    text_ = std::move(text);
    setNeedsDisplay();
}

bool TextField::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (auto d = delegate(); d && !d->shouldBeginEditing(*this)) return false;
    return Control::becomeFirstResponder();
}

bool TextField::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    if (auto d = delegate(); d && !d->shouldEndEditing(*this)) return false;
    return Control::resignFirstResponder();
}

void TextField::didBecomeFirstResponder() {
    auto keep = shared_from_this();
    postKeyboard(true);
    if (inputAccessoryView_) {
        if (Window* host = window()) {
            const Rect screen = host->bounds();
            const double height = inputAccessoryView_->frame().height();
            inputAccessoryView_->setFrame(
                {0, screen.height() - Application::kKeyboardHeight - height, screen.width(), height});
            host->addSubview(inputAccessoryView_);
        }
    }
    if (auto d = delegate()) d->didBeginEditing(*this);
    sendActionsForControlEvents(ControlEvent::EditingDidBegin);
    setNeedsDisplay();
}

void TextField::didResignFirstResponder() {
    auto keep = shared_from_this();
    if (inputAccessoryView_) inputAccessoryView_->removeFromSuperview();
    postKeyboard(false);
    if (auto d = delegate()) d->didEndEditing(*this);
    sendActionsForControlEvents(ControlEvent::EditingDidEnd);
    setNeedsDisplay();
}

void TextField::postKeyboard(bool showing) {
    const Rect screen = Screen::bounds();
    const double top = showing ? screen.height() - Application::kKeyboardHeight : screen.height();
    NotificationCenter::defaultCenter().post(
        showing ? Application::kKeyboardWillShowNotification : Application::kKeyboardWillHideNotification, nullptr,
        Value::makeDictionary({{Application::kKeyboardFrameEndKey,
                                Value::makeArray({0.0, top, screen.width(), Application::kKeyboardHeight})}}));
}

TextInsertion TextField::replace(size_t location, size_t length, const std::string& text) {
    if (location > text_.size()) return TextInsertion::Refused;
    if (auto d = delegate(); d && !d->shouldChangeCharacters(*this, location, length, text)) return TextInsertion::Refused;
    const size_t removed = std::min(length, text_.size() - location);
    if (text_.size() - removed + text.size() > kMaximumLength) return TextInsertion::TooLong;
    std::string changed = text_;
    changed.replace(location, removed, text);
    text_ = std::move(changed);
    setNeedsDisplay();
    sendActionsForControlEvents(ControlEvent::EditingChanged);
    return TextInsertion::Inserted;
}

TextInsertion TextField::insertText(const std::string& text) {
    if (text.empty()) return TextInsertion::Inserted;
    return replace(text_.size(), 0, text);
}

void TextField::pressKey(Key key) {
    auto keep = shared_from_this();
    switch (key) {
    case Key::Backspace:
        if (!text_.empty()) {
            const size_t start = lastCharacterStart(text_);
            replace(start, text_.size() - start, "");
        }
        break;
    case Key::Return: {
        const auto d = delegate();
        if (!d || d->shouldReturn(*this)) sendActionsForControlEvents(ControlEvent::EditingDidEndOnExit);
        break;
    }
    default: break;
    }
}

void TextField::touchesEnded(const TouchSet& touches, const Event& event) {
    Control::touchesEnded(touches, event);
    if (!touches.empty() && bounds().contains(touches.front()->locationInView(this))) becomeFirstResponder();
}

namespace {
constexpr double kTextInset = 4;
constexpr double kCaretWidth = 2;
} // namespace

Rect TextField::textRect() const { return bounds().insetBy(kTextInset, 0); }

double TextField::scrollOffset() const {
    if (!isFirstResponder()) return 0;
    const double width = measureText(shownText(), font_, 0, 1, LineBreakMode::Clip).width;
    // The caret sits one point after the text and must fit whole.
    return std::max(0.0, width + 1 + kCaretWidth - textRect().width());
}

Rect TextField::caretRect() const {
    const Rect text = textRect();
    const double width = measureText(shownText(), font_, 0, 1, LineBreakMode::Clip).width;
    const double lineHeight = font_.lineHeight();
    return {text.minX() + width + 1 - scrollOffset(), bounds().midY() - lineHeight / 2, kCaretWidth, lineHeight};
}

void TextField::draw(GraphicsContext& context, const Rect&) {
    const Rect inset = textRect();
    if (text_.empty()) {
        context.drawText(placeholder_, inset, font_, Color::white(0.7), TextAlignment::Left, 1, LineBreakMode::Clip);
    } else {
        const double offset = scrollOffset();
        context.save();
        context.clip(Path::rect(inset));
        context.drawText(shownText(), {inset.minX() - offset, inset.minY(), inset.width() + offset, inset.height()},
                         font_, textColor_, TextAlignment::Left, 1, LineBreakMode::Clip);
        context.restore();
    }
    if (isFirstResponder()) context.fillRect(caretRect(), Color::rgba(0, 0.478, 1));
}

} // namespace platform::ui
