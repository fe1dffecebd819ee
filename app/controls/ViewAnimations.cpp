/*
 * Builds both entrances on one chain of three animations, 0.3 s, 0.1 s and 0.1 s long, each
 * started from the completion of the one before. The two public functions differ only in the
 * middle target they work out and in whether they unhide the view.
 */
#include "app/controls/ViewAnimations.h"

#include "platform/ui/View.h"

#include <memory>

namespace controls {
namespace {

using platform::ui::AffineTransform;
using platform::ui::AnimationOptions;
using platform::ui::View;

// The three stages: to the identity, to the overshoot, back to the identity.
void runStages(std::weak_ptr<View> weak, AffineTransform overshoot, std::function<void()> completion) {
    constexpr double kFirst = double(0.3f);
    constexpr double kOther = double(0.1f);
    // Copied into each completion, because runStages returns long before the later stages start.
    // If the view is gone by then, its transform is simply skipped.
    auto stage = [weak](double duration, AnimationOptions curve, AffineTransform target,
                        std::function<void(bool)> then) {
        View::animate(
            duration, 0, curve,
            [weak, target] {
                if (auto view = weak.lock())
                    view->setTransform(target);
            },
            std::move(then));
    };
    stage(kFirst, AnimationOptions::CurveEaseIn, AffineTransform::identity(),
          [stage, overshoot, completion](bool) {
              stage(kOther, AnimationOptions::CurveEaseOut, overshoot, [stage, completion](bool) {
                  stage(kOther, AnimationOptions::CurveEaseIn, AffineTransform::identity(),
                        [completion](bool) {
                            if (completion)
                                completion();
                        });
              });
          });
}

} // namespace

void animateInTranslationElastic(View& view, float /*delay*/, float bounceRatio,
                                 std::function<void()> completion) {
    // Read before the first stage replaces it with the identity. A start of 300 points with a
    // ratio of 0.1 overshoots to 30, on the side the view came from.
    const AffineTransform start = view.transform();
    const double ratio = bounceRatio;
    runStages(view.weak_from_this(), AffineTransform::translation(start.tx * ratio, start.ty * ratio),
              std::move(completion));
}

void animateInScaleElastic(View& view, float /*delay*/, float bounceRatio, std::function<void()> completion) {
    view.setHidden(false);
    // A ratio of 0.2 gives 0.8, so the view dips below full size before it settles.
    const double scale = 1.0 - double(bounceRatio);
    runStages(view.weak_from_this(), AffineTransform::scale(scale, scale), std::move(completion));
}

} // namespace controls
