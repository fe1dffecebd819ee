#pragma once
// The responder chain: touches a view does not handle go to its next
// responder (its view controller, then its superview); typed text and keys
// go to the first responder.

#include "platform/ui/Touch.h"

#include <string>

namespace platform::ui {

enum class Key { Return, Backspace, Escape, Tab, Left, Right, Up, Down, Space, Home, End };

// What became of typed text: taken, no responder that takes text, refused by
// the field's delegate, or dropped because the field would pass its bound.
enum class TextInsertion { Inserted, NoField, Refused, TooLong };

class Responder {
public:
    virtual ~Responder();

    virtual Responder* nextResponder() const { return nullptr; }

    virtual void touchesBegan(const TouchSet& touches, const Event& event);
    virtual void touchesMoved(const TouchSet& touches, const Event& event);
    virtual void touchesEnded(const TouchSet& touches, const Event& event);
    virtual void touchesCancelled(const TouchSet& touches, const Event& event);

    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool canResignFirstResponder() const { return true; }
    // Returns false when this responder cannot become (or stay) first.
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();
    bool isFirstResponder() const { return firstResponder() == this; }
    static Responder* firstResponder();
    // The first responder resigns whatever it answers.
    static void forceResignFirstResponder();

    // Typing, delivered to the first responder.
    virtual TextInsertion insertText(const std::string&) { return TextInsertion::NoField; }
    virtual void pressKey(Key) {}

protected:
    // Hooks for subclasses that react to gaining or losing first responder.
    virtual void didBecomeFirstResponder() {}
    virtual void didResignFirstResponder() {}
};

} // namespace platform::ui
