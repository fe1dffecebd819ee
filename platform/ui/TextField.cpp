/*
 * Keeps a UTF-8 string, a byte caret and a horizontal scroll in step. Keys and typed text reach
 * replace(), which checks the delegate and the length limit, then stores the text, moves the caret
 * and sends EditingChanged. Every caret change passes through moveCaret(), which recomputes the
 * scroll from the previous one. Drawing derives the caret's place and the scroll again, so a later
 * font or secure change is still measured correctly. Gaining or losing first responder status
 * drives the keyboard notifications, the accessory view and the delegate callbacks.
 */
#include "platform/ui/TextField.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Path.h"
#include "platform/ui/Window.h"

#include <algorithm>

namespace platform::ui {

namespace {
bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// The start of the UTF-8 character before `end` (0 at the start).
size_t previousCharacterStart(const std::string& text, size_t end) {
    size_t at = std::min(end, text.size());
    while (at > 0) {
        --at;
        if (!continuationByte(text[at])) break;
    }
    return at;
}

// The start of the UTF-8 character after the one at `start` (the end at the end).
size_t nextCharacterStart(const std::string& text, size_t start) {
    size_t at = std::min(start + 1, text.size());
    while (at < text.size() && continuationByte(text[at])) ++at;
    return at;
}

size_t lastCharacterStart(const std::string& text) { return previousCharacterStart(text, text.size()); }

constexpr double kTextInset = 4;
constexpr double kCaretWidth = 2;
} // namespace

TextField::TextField(const Rect& frame) : Control(frame) { setOpaque(false); }

// The accessory view is a child of the window, not of this field, so the window would go on
// holding and showing it.
TextField::~TextField() {
    if (inputAccessoryView_) inputAccessoryView_->removeFromSuperview();
}

void TextField::setText(std::string text) {
    // Cuts at a character's start. One byte past the limit is examined: if byte 4096 begins a
    // character, all 4096 bytes before it stay; if it continues one, the cut moves back to where
    // that character began.
    if (text.size() > kMaximumLength) text.resize(lastCharacterStart(text.substr(0, kMaximumLength + 1)));
    text_ = std::move(text);
    // The scroll belonged to the old text, so it must not influence the new one.
    offset_ = 0;
    moveCaret(text_.size());
}

void TextField::moveCaret(size_t position) {
    // The caret is set first because scrollOffset() reads it, along with the old offset_, to find
    // the smallest scroll that shows it.
    caret_ = std::min(position, text_.size());
    offset_ = scrollOffset();
    setNeedsDisplay();
}

bool TextField::becomeFirstResponder() {
    // A field already editing succeeds without asking the delegate again.
    if (isFirstResponder()) return true;
    if (auto d = delegate(); d && !d->shouldBeginEditing(*this)) return false;
    return Control::becomeFirstResponder();
}

bool TextField::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    // The delegate can keep the field editing here, though View::endEditing(true) overrides that
    // refusal.
    if (auto d = delegate(); d && !d->shouldEndEditing(*this)) return false;
    return Control::resignFirstResponder();
}

void TextField::didBecomeFirstResponder() {
    // Observers, the delegate and action handlers run below and may drop the last outside
    // reference; this one keeps the field alive until the end.
    auto keep = shared_from_this();
    offset_ = 0;
    moveCaret(text_.size());
    postKeyboard(true);
    if (inputAccessoryView_) {
        if (Window* host = window()) {
            const Rect screen = host->bounds();
            const double height = inputAccessoryView_->frame().height();
            // Placed in the window's coordinates, spanning its width, with its bottom edge on the
            // keyboard's top.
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
    // When hiding, the frame's top is the screen's bottom edge. On a screen 800 high with a
    // keyboard of 300, showing posts a top of 500 and hiding posts 800.
    const double top = showing ? screen.height() - Application::kKeyboardHeight : screen.height();
    NotificationCenter::defaultCenter().post(
        showing ? Application::kKeyboardWillShowNotification : Application::kKeyboardWillHideNotification, nullptr,
        Value::makeDictionary({{Application::kKeyboardFrameEndKey,
                                Value::makeArray({0.0, top, screen.width(), Application::kKeyboardHeight})}}));
}

// Offsets and lengths are in bytes. A length running past the end is shortened, and a change that
// would exceed the limit is rejected whole, not cut: 4090 bytes plus 10 gives TooLong and leaves
// the text and caret alone.
TextInsertion TextField::replace(size_t location, size_t length, const std::string& text) {
    if (location > text_.size()) return TextInsertion::Refused;
    if (auto d = delegate(); d && !d->shouldChangeCharacters(*this, location, length, text)) return TextInsertion::Refused;
    const size_t removed = std::min(length, text_.size() - location);
    if (text_.size() - removed + text.size() > kMaximumLength) return TextInsertion::TooLong;
    std::string changed = text_;
    changed.replace(location, removed, text);
    text_ = std::move(changed);
    moveCaret(location + text.size());
    sendActionsForControlEvents(ControlEvent::EditingChanged);
    return TextInsertion::Inserted;
}

TextInsertion TextField::insertText(const std::string& text) {
    // Nothing to insert counts as success, without asking the delegate or sending EditingChanged.
    if (text.empty()) return TextInsertion::Inserted;
    return replace(caret_, 0, text);
}

void TextField::pressKey(Key key) {
    auto keep = shared_from_this();
    switch (key) {
    case Key::Backspace:
        if (caret_ > 0) {
            // Removes the whole character, however many bytes it has, and goes through replace()
            // so the delegate can refuse it.
            const size_t start = previousCharacterStart(text_, caret_);
            replace(start, caret_ - start, "");
        }
        break;
    case Key::Left: moveCaret(previousCharacterStart(text_, caret_)); break;
    case Key::Right: moveCaret(nextCharacterStart(text_, caret_)); break;
    case Key::Home: moveCaret(0); break;
    case Key::End: moveCaret(text_.size()); break;
    case Key::Return: {
        const auto d = delegate();
        // Without a delegate Return is accepted. The field stays first responder unless a handler
        // resigns it.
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

Rect TextField::textRect() const { return bounds().insetBy(kTextInset, 0); }

// Secure text shows one asterisk per byte, so the byte offset caret_ is a valid cut in both forms.
double TextField::caretX() const {
    return measureText(shownText().substr(0, caret_), font_, 0, 1, LineBreakMode::Clip).width;
}

double TextField::scrollOffset() const {
    if (!isFirstResponder()) return 0;
    const double room = textRect().width();
    const double caret = caretX();
    const double whole = measureText(shownText(), font_, 0, 1, LineBreakMode::Clip).width;
    // The caret sits one point after the text before it and must fit whole;
    // past the text's end there is nothing to scroll to.
    const double least = caret + 1 + kCaretWidth - room;
    const double most = std::max(0.0, whole + 1 + kCaretWidth - room);
    // With room 100 and text 150 wide, a caret at the end needs 150 + 1 + 2 - 100 = 53. Moving it
    // to 60 keeps 53, as it is still visible; moving it to 20 lowers the scroll to 20. `most` is
    // never negative, which std::clamp needs for its bounds.
    return std::clamp(std::max(least, std::min(offset_, caret)), 0.0, most);
}

Font TextField::placeholderFont() const {
    Font font = font_;
    const double room = textRect().width();
    // At 17 points the floor is 10.2, so the steps end at 10.5: another half point would go below
    // it.
    const double smallest = font_.pointSize * kSmallestPlaceholderScale;
    // Half-point steps: few measures, and sizes that draw the same at every scale.
    while (font.pointSize - 0.5 >= smallest && measureText(placeholder_, font, 0, 1, LineBreakMode::Clip).width > room)
        font.pointSize -= 0.5;
    return font;
}

Rect TextField::caretRect() const {
    const double lineHeight = font_.lineHeight();
    return {textRect().minX() + caretX() + 1 - scrollOffset(), bounds().midY() - lineHeight / 2, kCaretWidth,
            lineHeight};
}

void TextField::draw(GraphicsContext& context, const Rect&) {
    const Rect inset = textRect();
    if (text_.empty()) {
        context.drawText(placeholder_, inset, placeholderFont(), Color::white(0.7), TextAlignment::Left, 1,
                         LineBreakMode::TruncateTail);
    } else if (!isFirstResponder()) {
        context.drawText(shownText(), inset, font_, textColor_, TextAlignment::Left, 1, LineBreakMode::TruncateTail);
    } else {
        const double offset = scrollOffset();
        context.save();
        context.clip(Path::rect(inset));
        // The rectangle starts further left by the offset and is wider by the same amount, so its
        // right edge stays put while the clip hides what was scrolled out.
        context.drawText(shownText(), {inset.minX() - offset, inset.minY(), inset.width() + offset, inset.height()},
                         font_, textColor_, TextAlignment::Left, 1, LineBreakMode::Clip);
        context.restore();
    }
    // Drawn outside the clip and also for an empty field, where it stands before the placeholder.
    if (isFirstResponder()) context.fillRect(caretRect(), Color::rgba(0, 0.478, 1));
}

} // namespace platform::ui
