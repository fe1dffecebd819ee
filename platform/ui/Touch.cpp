#include "platform/ui/Touch.h"

#include "platform/ui/View.h"

namespace platform::ui {

Point Touch::locationInView(const View* target) const {
    return target ? target->convertPointFrom(windowLocation, nullptr) : windowLocation;
}

Point Touch::previousLocationInView(const View* target) const {
    return target ? target->convertPointFrom(previousWindowLocation, nullptr) : previousWindowLocation;
}

} // namespace platform::ui
