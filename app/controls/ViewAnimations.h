#pragma once
// Two "elastic" entrances any view can make, each three chained stages on
// the main thread: the view reaches its place (or full size), overshoots by
// `bounceRatio`, and settles. The caller sets the start first: an offset
// translation, or a small scale. Each stage starts when the previous one
// ends, finished or not, and `completion` (may be empty) is called at the end
// in every case. The view is held weakly; `delay` is accepted but the first
// stage starts at once (every caller passes 0).
#include <functional>

namespace platform::ui {
class View;
}

namespace controls {

void animateInTranslationElastic(platform::ui::View& view, float delay, float bounceRatio,
                                 std::function<void()> completion);
// Unhides the view first.
void animateInScaleElastic(platform::ui::View& view, float delay, float bounceRatio,
                           std::function<void()> completion);

} // namespace controls
