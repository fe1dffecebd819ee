/*
 * Maps a touch's window point through the target view's superview chain.
 */
#include "platform/ui/Touch.h"

#include "platform/ui/View.h"

namespace platform::ui {

Point Touch::locationInView(const View* target) const {
    return target ? target->convertPointFrom(windowLocation, nullptr) : windowLocation;
}

} // namespace platform::ui
