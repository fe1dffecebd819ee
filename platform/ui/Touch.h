#pragma once
// Touches and the events that carry them. A touch keeps the view it began
// in; its locations are in window coordinates and converted on request.

#include "platform/ui/Geometry.h"

#include <memory>
#include <vector>

namespace platform::ui {

class View;
class Window;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

class Touch {
public:
    int identifier = 0;
    TouchPhase phase = TouchPhase::Began;
    double timestamp = 0;
    int tapCount = 1;
    std::shared_ptr<View> view;
    Window* window = nullptr;
    Point windowLocation;
    Point startWindowLocation;
    double startTimestamp = 0;

    // In the view's coordinates (window coordinates when view is null).
    Point locationInView(const View* view) const;
};

using TouchPtr = std::shared_ptr<Touch>;
using TouchSet = std::vector<TouchPtr>;

struct Event {
    double timestamp = 0;
    TouchSet allTouches;
};

} // namespace platform::ui
