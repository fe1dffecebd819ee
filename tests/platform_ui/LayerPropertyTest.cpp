// The animatable properties by enumerator and by key path: the names that come
// in as text reach the same part of the model as the typed setters.

#include "UiTestSupport.h"

#include "platform/ui/Layer.h"
#include "platform/ui/LayerProperty.h"

#include <cmath>
#include <functional>

using namespace platform::ui;

namespace {

class LayerPropertyTest : public uitest::UiTest {};

// An absolute tolerance, fit for the small numbers used here. Scales and angles are read back
// through accessors, so they may carry rounding that an exact comparison would reject.
bool near(double a, double b) { return std::fabs(a - b) < 1e-9; }

// The transform a case starts from, by its parts.
struct Parts {
    // In the order of AffineTransform::compose's arguments, so startingLayer's transform is {2, 3,
    // 0.25, 7, 8} and each expectation below shows which single part moved.
    double sx, sy, angle, tx, ty;
};
bool transformIs(const AffineTransform& t, Parts p) {
    return near(t.scaleX(), p.sx) && near(t.scaleY(), p.sy) && near(t.rotationAngle(), p.angle) && near(t.tx, p.tx) &&
           near(t.ty, p.ty);
}

// A layer outside any tree (its changes never animate) with a model whose
// parts all differ, so that a write to the wrong part shows.
LayerPtr startingLayer() {
    // The tests below repeat these numbers in their expectations, so changing one here means
    // changing them there. Opacity 0.5 also serves as the witness that writes to other properties
    // leave it alone.
    auto layer = Layer::make();
    layer->setBounds({5, 6, 10, 20});
    layer->setPosition({1, 2});
    layer->setTransform(AffineTransform::compose(2, 3, 0.25, 7, 8));
    layer->setOpacity(0.5);
    return layer;
}

TEST(LayerPropertyNames, EveryPropertyRoundTripsThroughItsKeyPath) {
    const auto& listed = Layer::animatableKeyPaths();
    // Fatal, because the loop indexes the list up to kLayerPropertyCount. The casts also rely on
    // the enumerators running from 0 without gaps, in the order of the list.
    ASSERT_EQ(listed.size(), kLayerPropertyCount);
    for (size_t i = 0; i < kLayerPropertyCount; ++i) {
        const auto property = static_cast<LayerProperty>(i);
        EXPECT_EQ(listed[i], keyPathOf(property));
        // Looking the name up again catches two properties that share a key path: the lookup could
        // return only one of them, and the other would fail.
        EXPECT_EQ(layerPropertyForKeyPath(keyPathOf(property)), property) << keyPathOf(property);
    }
}

TEST_F(LayerPropertyTest, UnknownKeyPathsAreRefusedAndChangeNothing) {
    auto layer = startingLayer();
    // The counter is static and not tied to one layer, so it is read after startingLayer has made
    // its own changes. From here on a refused write must leave it as it is.
    const uint64_t generation = Layer::renderGeneration();
    // Each name is close to a real one: wrong case, a trailing space, an axis that does not exist,
    // a trailing dot, or a step deeper than the accepted "bounds.size". Matching must be exact,
    // not by prefix or after trimming.
    for (const char* name : {"", "Opacity", "opacity ", "position.z", "transform.scale.z", "transform.", "bounds.size.width",
                             "transform.translation.xy"}) {
        EXPECT_FALSE(layerPropertyForKeyPath(name)) << name;
        // An unknown name reads as the empty alternative, not as a zero that could pass for a
        // value.
        EXPECT_TRUE(std::holds_alternative<std::monostate>(layer->valueForKeyPath(name))) << name;
        EXPECT_TRUE(std::holds_alternative<std::monostate>(layer->presentationValueForKeyPath(name))) << name;
        EXPECT_FALSE(layer->setValueForKeyPath(name, 0.5)) << name;
    }
    EXPECT_EQ(Layer::renderGeneration(), generation);
    EXPECT_EQ(layer->opacity(), 0.5);
}

TEST_F(LayerPropertyTest, EachKeyPathWritesItsOwnPartOfTheModel) {
    struct Case {
        const char* keyPath;
        AnimationValue value;
        // Checks the whole compound and not just the part written. "position.x" set to 7 must give
        // {7, 2}, so a write that also disturbed y would fail.
        std::function<bool(const LayerProperties&)> holds;
    } cases[] = {
        {"position.x", 7.0, [](const LayerProperties& p) { return p.position == Point{7, 2}; }},
        {"position.y", 9.0, [](const LayerProperties& p) { return p.position == Point{1, 9}; }},
        {"bounds.size", Size{30, 40}, [](const LayerProperties& p) { return p.bounds == Rect{5, 6, 30, 40}; }},
        {"transform.scale", 4.0, [](const LayerProperties& p) { return transformIs(p.transform, {4, 4, 0.25, 7, 8}); }},
        {"transform.scale.x", 4.0, [](const LayerProperties& p) { return transformIs(p.transform, {4, 3, 0.25, 7, 8}); }},
        {"transform.scale.y", 4.0, [](const LayerProperties& p) { return transformIs(p.transform, {2, 4, 0.25, 7, 8}); }},
        {"transform.rotation", 1.0, [](const LayerProperties& p) { return transformIs(p.transform, {2, 3, 1, 7, 8}); }},
        {"transform.rotation.z", 1.0, [](const LayerProperties& p) { return transformIs(p.transform, {2, 3, 1, 7, 8}); }},
        {"transform.translation.x", 1.5,
         [](const LayerProperties& p) { return transformIs(p.transform, {2, 3, 0.25, 1.5, 8}); }},
        {"transform.translation.y", 1.5,
         [](const LayerProperties& p) { return transformIs(p.transform, {2, 3, 0.25, 7, 1.5}); }},
        {"transform.translation", Size{3, 4},
         [](const LayerProperties& p) { return transformIs(p.transform, {2, 3, 0.25, 3, 4}); }},
        {"shadowOffset", Size{3, 4}, [](const LayerProperties& p) { return p.shadowOffset == Size{3, 4}; }},
        {"strokeEnd", 0.25, [](const LayerProperties& p) { return p.strokeEnd == 0.25; }},
        {"hidden", true, [](const LayerProperties& p) { return p.hidden; }},
    };
    for (const auto& c : cases) {
        // A fresh layer for each case; otherwise the changes would add up and the expected
        // remaining parts would be wrong.
        auto layer = startingLayer();
        ASSERT_TRUE(layer->setValueForKeyPath(c.keyPath, c.value)) << c.keyPath;
        EXPECT_TRUE(c.holds(layer->model())) << c.keyPath;
        EXPECT_EQ(layer->opacity(), 0.5) << c.keyPath << " touched another property";
        const AnimationValue read = layer->valueForKeyPath(c.keyPath);
        // Numbers are compared with the tolerance because those under "transform" are parts of a
        // composed transform. "transform.scale" set to 4 turns scales 2 and 3 into 4 and 4 and
        // must read back as 4. Points, sizes and flags must come back exactly.
        if (const double* number = std::get_if<double>(&read))
            EXPECT_TRUE(near(*number, std::get<double>(c.value))) << c.keyPath << " reads " << *number;
        else
            EXPECT_EQ(read, c.value) << c.keyPath;
    }
}

TEST_F(LayerPropertyTest, ValuesOfAnotherKindAreConvertedOrRefused) {
    // Conversion goes one way: true is accepted for opacity and becomes 1, but 1.0 is refused for
    // "hidden". For a refused value, `holds` describes the starting model, so a half-made change
    // fails as well.
    struct Case {
        const char* keyPath;
        AnimationValue value;
        bool accepted;
        std::function<bool(const LayerProperties&)> holds;
    } cases[] = {
        // A flag counts as a number, and a point as a translation.
        {"opacity", true, true, [](const LayerProperties& p) { return p.opacity == 1; }},
        {"transform.translation", Point{3, 4}, true,
         [](const LayerProperties& p) { return transformIs(p.transform, {2, 3, 0.25, 3, 4}); }},
        {"position.x", Color::black(), false, [](const LayerProperties& p) { return p.position == Point{1, 2}; }},
        {"transform.scale", Point{1, 1}, false,
         [](const LayerProperties& p) { return transformIs(p.transform, {2, 3, 0.25, 7, 8}); }},
        {"bounds", 3.0, false, [](const LayerProperties& p) { return p.bounds == Rect{5, 6, 10, 20}; }},
        {"hidden", 1.0, false, [](const LayerProperties& p) { return !p.hidden; }},
        {"opacity", AnimationValue{}, false, [](const LayerProperties& p) { return p.opacity == 0.5; }},
    };
    for (const auto& c : cases) {
        auto layer = startingLayer();
        // The result and the model are checked apart, since a setter could report a refusal and
        // still have written something.
        EXPECT_EQ(layer->setValueForKeyPath(c.keyPath, c.value), c.accepted) << c.keyPath;
        EXPECT_TRUE(c.holds(layer->model())) << c.keyPath;
    }
}

TEST_F(LayerPropertyTest, TypedSettersChangeTheirOwnPropertyWithinItsRange) {
    // One setShadow call appears four times, once for each property it writes. Its opacity of 3 is
    // held to 1 and its radius of -1 to 0, while the offset and colour pass unchanged.
    struct Case {
        std::function<void(Layer&)> set;
        LayerProperty property;
        AnimationValue expected;
    } cases[] = {
        {[](Layer& l) { l.setOpacity(2); }, LayerProperty::Opacity, 1.0},
        {[](Layer& l) { l.setOpacity(-1); }, LayerProperty::Opacity, 0.0},
        {[](Layer& l) { l.setCornerRadius(-4); }, LayerProperty::CornerRadius, 0.0},
        {[](Layer& l) { l.setBorderWidth(3); }, LayerProperty::BorderWidth, 3.0},
        {[](Layer& l) { l.setBorderColor(Color::clear()); }, LayerProperty::BorderColor, Color::clear()},
        {[](Layer& l) { l.setBackgroundColor(Color::black()); }, LayerProperty::BackgroundColor, Color::black()},
        {[](Layer& l) { l.setAnchorPoint({0, 1}); }, LayerProperty::AnchorPoint, Point{0, 1}},
        {[](Layer& l) { l.setShadow(Color::clear(), 3, {1, 2}, -1); }, LayerProperty::ShadowOpacity, 1.0},
        {[](Layer& l) { l.setShadow(Color::clear(), 3, {1, 2}, -1); }, LayerProperty::ShadowRadius, 0.0},
        {[](Layer& l) { l.setShadow(Color::clear(), 3, {1, 2}, -1); }, LayerProperty::ShadowOffset, Size{1, 2}},
        {[](Layer& l) { l.setShadow(Color::clear(), 3, {1, 2}, -1); }, LayerProperty::ShadowColor, Color::clear()},
    };
    for (const auto& c : cases) {
        auto layer = startingLayer();
        c.set(*layer);
        // The value is read by enumerator and then by key path, so the two ways in must agree on
        // the stored result and not only on the name.
        EXPECT_EQ(layer->value(c.property), c.expected) << keyPathOf(c.property);
        EXPECT_EQ(layer->valueForKeyPath(std::string(keyPathOf(c.property))), c.expected) << keyPathOf(c.property);
    }
}

TEST_F(LayerPropertyTest, AGroupsChildrenEachMoveTheirOwnPropertyAndNameItByKeyPathOnlyInDescriptions) {
    auto layer = startingLayer();
    // Both children and the group last one second, so the halfway point of the group is the
    // halfway point of each child.
    auto group = AnimationGroup::make({BasicAnimation::make(LayerProperty::PositionY, 0.0, 100.0, 1.0),
                                       BasicAnimation::make(LayerProperty::Opacity, 0.0, 1.0, 1.0)},
                                      1.0);
    EXPECT_EQ(group->animations[0]->keyPath(), "position.y");
    EXPECT_EQ(layerPropertyForKeyPath("opacty"), std::nullopt) << "a misspelt name is refused where text comes in";
    bool finished = false;
    group->completion = [&](bool done) { finished = done; };
    layer->addAnimation(group, "slide");
    // Half of the one second: y goes from 0 to 100 and shows 50, and opacity from 0 to 1 shows
    // 0.5. No child moves x, so it keeps the model's 1.
    runFor(0.5);
    EXPECT_NEAR(layer->presentation().position.y, 50, 1e-6);
    EXPECT_EQ(layer->presentation().position.x, 1);
    EXPECT_EQ(layer->presentation().opacity, 0.5);
    // Brings the total to 1.5 seconds, past the end, so the completion has run with true and the
    // group has been removed from the layer.
    runFor(1);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(layer->hasAnimations());
}

} // namespace
