#pragma once
// A one-line text field. A tap makes it the first responder (EditingDidBegin,
// the keyboard notifications, its input accessory view shown above the
// keyboard); typed text and Backspace change it (EditingChanged); Return asks
// the delegate's shouldReturn; resigning ends editing (EditingDidEnd). The
// text stays on one line, never wrapped: while editing, a text longer than
// the field scrolls left to keep the caret (at its end) in view.

#include "platform/ui/Control.h"
#include "platform/ui/Font.h"

#include <memory>

namespace platform::ui {

class TextField;

class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool shouldBeginEditing(TextField&) { return true; }
    virtual void didBeginEditing(TextField&) {}
    virtual bool shouldEndEditing(TextField&) { return true; }
    virtual void didEndEditing(TextField&) {}
    // The text about to replace `length` bytes at `location`; false refuses it.
    virtual bool shouldChangeCharacters(TextField&, size_t /*location*/, size_t /*length*/, const std::string&) {
        return true;
    }
    virtual bool shouldReturn(TextField&) { return true; }
};

class TextField : public Control {
public:
    // Longer texts are cut: a field holds one line.
    static constexpr size_t kMaximumLength = 4096;

    explicit TextField(const Rect& frame = {});
    ~TextField() override;
    std::string className() const override { return "TextField"; }

    const std::string& text() const { return text_; }
    void setText(std::string text);
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string placeholder) { placeholder_ = std::move(placeholder), setNeedsDisplay(); }
    const Font& font() const { return font_; }
    void setFont(Font font) { font_ = std::move(font), setNeedsDisplay(); }
    // A placeholder is drawn in the field's font, made smaller where it would
    // not fit (down to kSmallestPlaceholderScale of it; past that it ends in
    // an ellipsis): one in another language need not fit the field's size.
    static constexpr double kSmallestPlaceholderScale = 0.6;
    Font placeholderFont() const;
    Color textColor() const { return textColor_; }
    void setTextColor(Color color) { textColor_ = color, setNeedsDisplay(); }
    bool isSecure() const { return secure_; }
    void setSecure(bool secure) { secure_ = secure, setNeedsDisplay(); }

    void setDelegate(std::weak_ptr<TextFieldDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<View>& inputAccessoryView() const { return inputAccessoryView_; }
    void setInputAccessoryView(std::shared_ptr<View> view) { inputAccessoryView_ = std::move(view); }
    bool isEditing() const { return isFirstResponder(); }

    bool canBecomeFirstResponder() const override { return isEnabled(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    TextInsertion insertText(const std::string& text) override;
    void pressKey(Key key) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void draw(GraphicsContext& context, const Rect& bounds) override;
    // Where the text's lines lie and how far it is scrolled left (in the
    // field's coordinates); the caret is drawn while editing. Typing goes in
    // at the caret, Backspace takes the character before it; Left and Right
    // move it a character, Home and End to the ends. It scrolls only as far
    // as the caret needs to be seen, and a field at rest shows its start,
    // an ellipsis where the rest does not fit.
    Rect textRect() const;
    double scrollOffset() const;
    Rect caretRect() const;
    // The caret's place: a byte offset into text(), at a character's start.
    size_t caretPosition() const { return caret_; }

protected:
    void didBecomeFirstResponder() override;
    void didResignFirstResponder() override;

private:
    std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }
    TextInsertion replace(size_t location, size_t length, const std::string& text);
    void postKeyboard(bool showing);
    std::string shownText() const { return secure_ ? std::string(text_.size(), '*') : text_; }
    double caretX() const;
    void moveCaret(size_t position);


    std::string text_;
    std::string placeholder_;
    size_t caret_ = 0;
    // The scroll kept between changes, so that moving the caret inside the
    // shown part does not move the text.
    double offset_ = 0;
    Font font_ = Font::system(17);
    Color textColor_ = Color::black();
    bool secure_ = false;
    std::weak_ptr<TextFieldDelegate> delegate_;
    std::shared_ptr<View> inputAccessoryView_;
};

} // namespace platform::ui
