/*
 * Hands touches on along nextResponder() until an override takes them or the chain ends, and keeps
 * one first responder for the whole process in `current`.
 */
#include "platform/ui/Responder.h"

namespace platform::ui {

namespace {
Responder* current = nullptr;
} // namespace

Responder::~Responder() {
    // Only the pointer is cleared, so that it does not dangle; didResignFirstResponder is not
    // called from here.
    if (current == this) current = nullptr;
}

void Responder::touchesBegan(const TouchSet& touches, const Event& event) {
    if (auto* next = nextResponder()) next->touchesBegan(touches, event);
}
void Responder::touchesMoved(const TouchSet& touches, const Event& event) {
    if (auto* next = nextResponder()) next->touchesMoved(touches, event);
}
void Responder::touchesEnded(const TouchSet& touches, const Event& event) {
    if (auto* next = nextResponder()) next->touchesEnded(touches, event);
}
void Responder::touchesCancelled(const TouchSet& touches, const Event& event) {
    if (auto* next = nextResponder()) next->touchesCancelled(touches, event);
}

Responder* Responder::firstResponder() { return current; }

void Responder::forceResignFirstResponder() {
    Responder* resigning = current;
    // Cleared before the hook runs, so the hook already finds no first responder and may make
    // another one first.
    current = nullptr;
    if (resigning) resigning->didResignFirstResponder();
}

bool Responder::becomeFirstResponder() {
    if (current == this) return true;
    if (!canBecomeFirstResponder()) return false;
    // Asked only once this responder has agreed, so a plain refusal by either leaves the old one
    // first.
    if (current && !current->resignFirstResponder()) return false;
    current = this;
    didBecomeFirstResponder();
    return true;
}

bool Responder::resignFirstResponder() {
    if (current != this) return true;
    if (!canResignFirstResponder()) return false;
    current = nullptr;
    didResignFirstResponder();
    return true;
}

} // namespace platform::ui
