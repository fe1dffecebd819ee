/*
 * Checks the size the spinner asks for and the life of the animated arc layer it draws with. The
 * arc exists only while the view has a superview: adding the view builds it, removing the view
 * drops it, and adding it again builds another. Style changes in between must reach the existing
 * arc. The fixture's virtual clock moves time on only while the run loop waits, which lets the
 * tests compare animation angles at exact moments.
 */
#include "HudTestSupport.h"

#include "hud/OVIndefiniteAnimatedView.h"

#include <numbers>

using namespace platform::ui;

namespace {
class OVIndefiniteAnimatedViewTest : public hudtest::HudTest {};
} // namespace

TEST_F(OVIndefiniteAnimatedViewTest, FittingSizeFollowsRadiusAndThickness) {
    OVIndefiniteAnimatedView spinner;
    spinner.setStrokeThickness(2);
    // At thickness 2 both sides are twice the radius plus 12: 2 × 18 + 12 = 48 and 2 × 24 + 12 =
    // 60.
    for (auto [radius, side] : {std::pair{18.0, 48.0}, std::pair{24.0, 60.0}}) {
        spinner.setRadius(radius);
        const Size size = spinner.sizeThatFits({});
        EXPECT_EQ(size.width, side);
        EXPECT_EQ(size.height, side);
    }
}

TEST_F(OVIndefiniteAnimatedViewTest, TheArcLivesWhileInASuperviewAndRestartsWhenAddedAgain) {
    auto parent = std::make_shared<View>(Rect(0, 0, 200, 200));
    auto spinner = std::make_shared<OVIndefiniteAnimatedView>();
    spinner->setStrokeThickness(2);
    spinner->setRadius(18);
    spinner->setStrokeColor(Color::rgba(1, 0, 0));
    spinner->sizeToFit();
    // Setting the style and fitting the size must not build the arc before there is a superview.
    EXPECT_FALSE(spinner->currentAnimatedLayer());

    parent->addSubview(spinner);
    auto arc = spinner->currentAnimatedLayer();
    ASSERT_TRUE(arc);
    EXPECT_EQ(arc->superlayer(), &spinner->layer());
    EXPECT_EQ(arc->frame(), Rect(0, 0, 48, 48)); // centred in a fitted view
    EXPECT_EQ(arc->lineWidth(), 2);
    EXPECT_EQ(arc->lineCap(), LineCap::Round);
    EXPECT_EQ(arc->lineJoin(), LineJoin::Bevel);
    ASSERT_TRUE(arc->mask());
    EXPECT_TRUE(arc->mask()->contents());
    // The rotation runs on the mask, while the stroke animations run on the arc itself. The cast
    // gives null for a missing animation or one of another type, which the next line catches.
    const auto rotation = std::dynamic_pointer_cast<BasicAnimation>(arc->mask()->animationForKey(OVIndefiniteAnimatedView::kRotationKey));
    ASSERT_TRUE(rotation);
    EXPECT_EQ(rotation->property, platform::ui::LayerProperty::TransformRotation);
    EXPECT_TRUE(rotation->repeatsForever());
    EXPECT_DOUBLE_EQ(std::get<double>(rotation->toValue), 2 * std::numbers::pi);
    const auto group = std::dynamic_pointer_cast<AnimationGroup>(arc->animationForKey(OVIndefiniteAnimatedView::kStrokeKey));
    ASSERT_TRUE(group);
    ASSERT_EQ(group->animations.size(), 2u);
    EXPECT_EQ(group->animations[0]->property, platform::ui::LayerProperty::StrokeStart);
    EXPECT_EQ(group->animations[1]->property, platform::ui::LayerProperty::StrokeEnd);

    // Colour and thickness change the arc in place.
    spinner->setStrokeThickness(3);
    spinner->setStrokeColor(Color::black());
    // The same layer must remain, since a replacement would start its animations afresh.
    EXPECT_EQ(spinner->currentAnimatedLayer(), arc);
    EXPECT_EQ(arc->lineWidth(), 3);

    // Half a turn later the mask has turned by half.
    runFor(0.5);
    // Half a turn may be reported as π or −π, so the sign is dropped.
    EXPECT_NEAR(std::abs(arc->mask()->presentation().transform.rotationAngle()), std::numbers::pi, 0.05);

    // Out of the superview: no layer, also after a new radius; back in: a fresh arc whose animations start again.
    spinner->removeFromSuperview();
    EXPECT_FALSE(spinner->currentAnimatedLayer());
    spinner->setRadius(24);
    EXPECT_FALSE(spinner->currentAnimatedLayer());
    parent->addSubview(spinner);
    ASSERT_TRUE(spinner->currentAnimatedLayer());
    EXPECT_NE(spinner->currentAnimatedLayer(), arc);
    // No time has passed since the view was added, so a new rotation stands near 0, where the
    // earlier one had reached half a turn.
    EXPECT_NEAR(spinner->currentAnimatedLayer()->mask()->presentation().transform.rotationAngle(), 0, 0.05);
}
