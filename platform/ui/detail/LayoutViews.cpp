/*
 * Turns a view element of a layout file into a tree of views, checking each key and value on the
 * way and throwing a LayoutError that names the file and path at the first problem. Reader::build
 * makes the view by class name, applies its keys through the attributes table, builds the subviews
 * recursively and then connects the view's outlet. Views that are owners themselves sit on a stack
 * during this, so names are looked up from the innermost owner outwards to the file's owner. Once
 * the tree stands, required outlets are checked and the owners are told to wake.
 */
#include "platform/ui/detail/LayoutViews.h"
#include "platform/foundation/Mutex.h"

#include "platform/ui/Button.h"
#include "platform/ui/ClassRegistry.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TextField.h"

#include "platform/foundation/Log.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>

namespace platform::ui::detail {

using nlohmann::json;

namespace {

// The root has depth 0, so views at depth 64 are still built and one at 65 fails. This bounds the
// recursion of build.
constexpr int kMaximumDepth = 64;

// What each number of a view element may be.
struct Range {
    // Both ends are allowed values.
    double least;
    double most;
    bool whole = false; // integers only
};
constexpr Range kCoordinate{-100000, 100000};
constexpr Range kExtent{0, 100000};
constexpr Range kAlpha{0, 1};
constexpr Range kCornerRadius{0, 100000};
// The limits of a 32-bit int, so the cast to int when the tag is set cannot overflow.
constexpr Range kTag{-2147483648.0, 2147483647.0, true};
constexpr Range kFontSize{1, 1000};
constexpr Range kLines{0, 1000, true};
constexpr Range kFrameDuration{0.001, 3600};

std::string numberText(double value) {
    char text[32];
    // Fifteen digits print a limit such as -2147483648 in full; the default six would give
    // -2.14748e+09 in the error text.
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

struct Reader {
    // A reference, so the caller's string must outlive the reader.
    const std::string& fileName;
    LayoutOwner* owner; // the file's owner (null: nothing is wired to it)
    // The views being built that are owners themselves, innermost last: they
    // hear the outlets and actions of the views inside them before the file's owner.
    mutable std::vector<LayoutOwner*> viewOwners;
    // Every view built that is an owner, in the order built (for awakeFromLayout), and its element.
    mutable std::vector<std::pair<std::shared_ptr<View>, std::string>> built;

    // Does not return, so the code after a failed check can rely on the condition it tested.
    [[noreturn]] void fail(const std::string& path, const std::string& problem) const {
        throw LayoutError(fileName, path, problem);
    }
    double number(const json& v, const std::string& path, const Range& range) const {
        if (!v.is_number()) fail(path, "must be a number");
        const double value = v.get<double>();
        // The value decides, not its spelling: 3.0 counts as whole and 3.5 does not.
        const bool whole = std::floor(value) == value;
        // Written as a negated "inside the range", so a NaN, which compares false with everything,
        // is refused too.
        if (!(value >= range.least && value <= range.most) || (range.whole && !whole))
            fail(path, std::string(range.whole ? "must be a whole number" : "must be a number") + " from " +
                           numberText(range.least) + " to " + numberText(range.most));
        return value;
    }
    bool flag(const json& v, const std::string& path) const {
        if (!v.is_boolean()) fail(path, "must be true or false");
        return v.get<bool>();
    }
    std::string text(const json& v, const std::string& path) const {
        // Callers pass a null value for an absent key, so a missing required name also ends here,
        // with the path of that key.
        if (!v.is_string()) fail(path, "must be a string");
        return v.get<std::string>();
    }
    Color color(const json& v, const std::string& path) const {
        // A value that is not a string fails inside text, before any parsing as a colour.
        auto parsed = Color::fromHex(text(v, path));
        if (!parsed) fail(path, "must be a colour \"#RRGGBB\" or \"#RRGGBBAA\"");
        return *parsed;
    }
    Rect rect(const json& v, const std::string& path) const {
        // x and y may be negative but the extents may not: [10, -20, 100, 44] passes, and a width
        // of -1 fails at the path ending in "[2]".
        if (!v.is_array() || v.size() != 4) fail(path, "must be [x, y, width, height]");
        return Rect(number(v[0], path + "[0]", kCoordinate), number(v[1], path + "[1]", kCoordinate),
                    number(v[2], path + "[2]", kExtent), number(v[3], path + "[3]", kExtent));
    }
    // A picture by name: a colour here is a mistake (it would draw nothing),
    // and a picture the bundle lacks is logged once by name.
    ImagePtr image(const json& v, const std::string& path) const {
        const std::string name = text(v, path);
        if (name.starts_with("#"))
            fail(path, "takes a picture name, not a colour (\"" + name + "\"); a colour goes in backgroundColor");
        ImagePtr picture = Image::named(name);
        // A missing picture is not an error: the null is returned and handed on to the setter, and
        // the layout still loads.
        if (!picture) reportMissingPicture(name, path);
        return picture;
    }
    void reportMissingPicture(const std::string& name, const std::string& path) const {
        // The set and its lock are static, shared by all readers, so a name is reported once for
        // the whole run and not once per file.
        static platform::Mutex lock;
        static std::set<std::string> reported WT_GUARDED_BY(lock);
        platform::MutexLock guard(lock);
        // insert reports true only for a new name. The path is not part of the key, so the same
        // name missing elsewhere stays quiet.
        if (reported.insert(name).second)
            Log::writeFormat("%s: %s: no picture named \"%s\" in the bundle", fileName.c_str(), path.c_str(),
                             name.c_str());
    }
    template <typename T>
    T* as(View* view, const std::string& path, const char* what) const {
        // Accepts classes derived from T too. A mismatch throws, so the pointer returned is not
        // null.
        auto* typed = dynamic_cast<T*>(view);
        if (!typed) fail(path, std::string("applies only to ") + what);
        return typed;
    }
    // The handler of an action: the innermost view owner's, then the file owner's;
    // null when nothing is to be wired (no owner knows it and there is no file owner).
    const LayoutOwner::ActionHandler* handler(const std::string& action, const std::string& path) const;
    void setOutlet(const std::string& name, const std::shared_ptr<View>& view, const std::string& className,
                   const std::string& path) const;
    void wireAction(View* view, ControlEvent events, const std::string& action, const std::string& path) const;
    void gestures(View* view, const json& list, const std::string& path) const;
    std::shared_ptr<View> build(const json& element, const std::string& path, int depth) const;
};

const std::map<std::string, ControlEvent>& controlEvents() {
    // Built on the first call and then shared; the language makes that first initialisation
    // thread-safe.
    static const std::map<std::string, ControlEvent> events = {
        {"touchDown", ControlEvent::TouchDown},           {"touchDownRepeat", ControlEvent::TouchDownRepeat},
        {"touchDragInside", ControlEvent::TouchDragInside}, {"touchDragOutside", ControlEvent::TouchDragOutside},
        {"touchUpInside", ControlEvent::TouchUpInside},   {"touchUpOutside", ControlEvent::TouchUpOutside},
        {"touchCancel", ControlEvent::TouchCancel},       {"valueChanged", ControlEvent::ValueChanged},
        {"editingDidBegin", ControlEvent::EditingDidBegin}, {"editingChanged", ControlEvent::EditingChanged},
        {"editingDidEnd", ControlEvent::EditingDidEnd},   {"editingDidEndOnExit", ControlEvent::EditingDidEndOnExit},
    };
    return events;
}

const std::map<std::string, unsigned>& controlStates() {
    static const std::map<std::string, unsigned> states = {
        {"normal", kStateNormal}, {"highlighted", kStateHighlighted}, {"disabled", kStateDisabled},
        {"selected", kStateSelected}};
    return states;
}

const LayoutOwner::ActionHandler* Reader::handler(const std::string& action, const std::string& path) const {
    // Goes from the back, the nearest enclosing owner, outwards; the first that knows the action
    // wins, so an inner owner can hide an outer one's action of the same name.
    for (auto inner = viewOwners.rbegin(); inner != viewOwners.rend(); ++inner)
        if (const LayoutOwner::ActionHandler* found = (*inner)->action(action)) return found;
    // Without a file owner, as in validation, an unknown name cannot be judged and is let through
    // as nothing to wire.
    if (!owner) return nullptr;
    const LayoutOwner::ActionHandler* found = owner->action(action);
    if (!found) fail(path, "the owner has no action \"" + action + "\"");
    return found;
}

void Reader::setOutlet(const std::string& name, const std::shared_ptr<View>& view, const std::string& className,
                       const std::string& path) const {
    auto result = LayoutOwner::OutletResult::Unknown;
    // Only Unknown passes the name on outwards. A WrongClass answer stops the search too, so an
    // outer owner is not asked in its place.
    for (auto inner = viewOwners.rbegin(); inner != viewOwners.rend() && result == LayoutOwner::OutletResult::Unknown;
         ++inner)
        result = (*inner)->setOutlet(name, view);
    if (result == LayoutOwner::OutletResult::Unknown && owner) result = owner->setOutlet(name, view);
    switch (result) {
    case LayoutOwner::OutletResult::Set: break;
    case LayoutOwner::OutletResult::Unknown:
        // As with actions, an unknown outlet is an error only when there is a file owner to ask.
        if (owner) fail(path, "the owner has no outlet \"" + name + "\"");
        break;
    // Fails even without a file owner, since an enclosing view knew the outlet and refused the
    // view.
    case LayoutOwner::OutletResult::WrongClass:
        fail(path, "the outlet \"" + name + "\" does not take a " + className);
    }
}

void Reader::wireAction(View* view, ControlEvent events, const std::string& action, const std::string& path) const {
    const LayoutOwner::ActionHandler* found = handler(action, path);
    // Returns before the class check below, so a caller that wants a non-control refused in this
    // case must check for itself.
    if (!found) return;
    auto* control = as<Control>(view, path, "controls");
    // The closure holds its own copy of the handler, so it does not depend on the pointer that the
    // lookup returned.
    control->addAction(events, [handler = *found](Control& sender) { handler(&sender); });
}

void Reader::gestures(View* view, const json& list, const std::string& path) const {
    if (!list.is_array()) fail(path, "must be an array");
    for (size_t i = 0; i < list.size(); ++i) {
        const json& g = list[i];
        const std::string at = path + "[" + std::to_string(i) + "]";
        if (!g.is_object()) fail(at, "must be an object");
        // An absent type becomes null, which text refuses.
        const std::string type = text(g.value("type", json()), at + ".type");
        std::shared_ptr<GestureRecognizer> recognizer;
        if (type == "tap") recognizer = std::make_shared<TapGestureRecognizer>();
        else if (type == "pan") recognizer = std::make_shared<PanGestureRecognizer>();
        else if (type == "longPress") recognizer = std::make_shared<LongPressGestureRecognizer>();
        else if (type == "swipe") {
            auto swipe = std::make_shared<SwipeGestureRecognizer>();
            static const std::map<std::string, unsigned> directions = {{"right", SwipeGestureRecognizer::Right},
                                                                       {"left", SwipeGestureRecognizer::Left},
                                                                       {"up", SwipeGestureRecognizer::Up},
                                                                       {"down", SwipeGestureRecognizer::Down}};
            // The direction may be left out and is then "right"; if present it must be a string.
            const std::string direction = text(g.value("direction", json("right")), at + ".direction");
            auto found = directions.find(direction);
            if (found == directions.end()) fail(at + ".direction", "must be right, left, up or down");
            swipe->direction = found->second;
            recognizer = swipe;
        } else {
            fail(at + ".type", "unknown gesture \"" + type + "\" (tap, swipe, pan or longPress)");
        }
        // Catches misspelt keys, which would otherwise be ignored without a word.
        for (const auto& [key, value] : g.items())
            if (key != "type" && key != "direction" && key != "action") fail(at + "." + key, "unknown key");
        // The action is optional. Without one, or when handler returns null, the recognizer is
        // added with nothing attached.
        const LayoutOwner::ActionHandler* found =
            g.contains("action") ? handler(text(g["action"], at + ".action"), at + ".action") : nullptr;
        if (found) {
            recognizer->addAction([handler = *found](GestureRecognizer& r) {
                // Other states, such as a cancelled gesture, do not reach the handler. A
                // continuous gesture can call it many times, once for each Began, Changed and
                // Ended it reports.
                if (r.state() == GestureRecognizer::State::Ended || r.state() == GestureRecognizer::State::Began ||
                    r.state() == GestureRecognizer::State::Changed)
                    handler(r.view());
            });
        }
        view->addGestureRecognizer(recognizer);
    }
}

using Apply = void (*)(const Reader&, View*, const json&, const std::string&);

// Every key a view element may have, and what it does.
const std::map<std::string, Apply>& attributes() {
    // The lambdas capture nothing, so they convert to the plain function pointers of Apply.
    // "class" and "subviews" do nothing here because build handles them, yet they need rows or
    // build would reject them as unknown keys.
    static const std::map<std::string, Apply> table = {
        {"class", [](const Reader&, View*, const json&, const std::string&) {}},
        {"subviews", [](const Reader&, View*, const json&, const std::string&) {}},
        {"outlet", [](const Reader& r, View* v, const json& j, const std::string& p) {
             const std::string name = r.text(j, p);
             // The outlet name serves as identifier only if there is none yet. An explicit
             // "accessibility" overwrites it without asking, so that key wins in either order.
             // Connecting the outlet itself is left to the end of build.
             if (v->accessibilityIdentifier().empty()) v->setAccessibilityIdentifier(name);
         }},
        {"accessibility", [](const Reader& r, View* v, const json& j, const std::string& p) {
             const std::string name = r.text(j, p);
             v->setAccessibilityIdentifier(name);
         }},
        {"frame", [](const Reader& r, View* v, const json& j, const std::string& p) {
             const Rect frame = r.rect(j, p);
             v->setFrame(frame);
         }},
        {"hidden", [](const Reader& r, View* v, const json& j, const std::string& p) {
             const bool hidden = r.flag(j, p);
             v->setHidden(hidden);
         }},
        {"alpha", [](const Reader& r, View* v, const json& j, const std::string& p) {
             const double alpha = r.number(j, p, kAlpha);
             v->setAlpha(alpha);
         }},
        {"backgroundColor", [](const Reader& r, View* v, const json& j, const std::string& p) {
             const Color color = r.color(j, p);
             v->setBackgroundColor(color);
         }},
        {"userInteraction", [](const Reader& r, View* v, const json& j, const std::string& p) {
             const bool on = r.flag(j, p);
             v->setUserInteractionEnabled(on);
         }},
        {"clipsToBounds", [](const Reader& r, View* v, const json& j, const std::string& p) {
             const bool on = r.flag(j, p);
             v->setClipsToBounds(on);
         }},
        {"cornerRadius", [](const Reader& r, View* v, const json& j, const std::string& p) {
             const double radius = r.number(j, p, kCornerRadius);
             // Set on the layer, unlike the neighbouring keys, which go through the view.
             v->layer().setCornerRadius(radius);
         }},
        {"tag", [](const Reader& r, View* v, const json& j, const std::string& p) {
             const double tag = r.number(j, p, kTag);
             // kTag has already ensured a whole number within int, so the cast loses nothing.
             v->setTag(int(tag));
         }},
        {"contentMode", [](const Reader& r, View* v, const json& j, const std::string& p) {
             static const std::map<std::string, ContentMode> modes = {{"scaleToFill", ContentMode::ScaleToFill},
                                                                      {"aspectFit", ContentMode::ScaleAspectFit},
                                                                      {"aspectFill", ContentMode::ScaleAspectFill},
                                                                      {"center", ContentMode::Center}};
             // The string check runs first, so a number here is reported as not being a string and
             // not as an unknown mode.
             auto found = modes.find(r.text(j, p));
             if (found == modes.end()) r.fail(p, "must be scaleToFill, aspectFit, aspectFill or center");
             v->setContentMode(found->second);
         }},
        {"image", [](const Reader& r, View* v, const json& j, const std::string& p) {
             auto image = r.image(j, p);
             // The image is read before the class is checked, so a bad value is reported ahead of
             // a wrong class. The keys below that read a value and then cast keep the same order.
             if (auto* view = r.as<ImageView>(v, p, "image views")) view->setImage(image);
         }},
        {"highlightedImage", [](const Reader& r, View* v, const json& j, const std::string& p) {
             auto image = r.image(j, p);
             if (auto* view = r.as<ImageView>(v, p, "image views")) view->setHighlightedImage(image);
         }},
        {"animation", [](const Reader& r, View* v, const json& j, const std::string& p) {
             // {"frames": "base", "duration": seconds}: frames base0, base1, ... played for ever.
             if (!j.is_object()) r.fail(p, "must be {\"frames\": name, \"duration\": seconds}");
             const std::string base = r.text(j.value("frames", json()), p + ".frames");
             // One second when left out. The lower limit of 0.001 keeps a zero duration from
             // reaching the animation.
             const double duration = r.number(j.value("duration", json(1.0)), p + ".duration", kFrameDuration);
             if (auto* view = r.as<ImageView>(v, p, "image views")) view->setImage(Image::animatedNamed(base, duration));
         }},
        {"text", [](const Reader& r, View* v, const json& j, const std::string& p) {
             const std::string text = r.text(j, p);
             // Labels and text fields are tried in turn by their dynamic type, as the key fits two
             // unrelated setters; any other view fails.
             if (auto* label = dynamic_cast<Label*>(v)) label->setText(text);
             else if (auto* field = dynamic_cast<TextField*>(v)) field->setText(text);
             else r.fail(p, "applies only to labels and text fields");
         }},
        {"textColor", [](const Reader& r, View* v, const json& j, const std::string& p) {
             const Color color = r.color(j, p);
             if (auto* label = dynamic_cast<Label*>(v)) label->setTextColor(color);
             else if (auto* field = dynamic_cast<TextField*>(v)) field->setTextColor(color);
             else r.fail(p, "applies only to labels and text fields");
         }},
        {"fontSize", [](const Reader& r, View* v, const json& j, const std::string& p) {
             const double size = r.number(j, p, kFontSize);
             // The size picks a system font, and this key takes buttons as well as labels and text
             // fields.
             if (auto* label = dynamic_cast<Label*>(v)) label->setFont(Font::system(size));
             else if (auto* button = dynamic_cast<Button*>(v)) button->setFont(Font::system(size));
             else if (auto* field = dynamic_cast<TextField*>(v)) field->setFont(Font::system(size));
             else r.fail(p, "applies only to labels, buttons and text fields");
         }},
        {"placeholder", [](const Reader& r, View* v, const json& j, const std::string& p) {
             const std::string text = r.text(j, p);
             if (auto* field = r.as<TextField>(v, p, "text fields")) field->setPlaceholder(text);
         }},
        {"secure", [](const Reader& r, View* v, const json& j, const std::string& p) {
             const bool on = r.flag(j, p);
             if (auto* field = r.as<TextField>(v, p, "text fields")) field->setSecure(on);
         }},
        {"alignment", [](const Reader& r, View* v, const json& j, const std::string& p) {
             static const std::map<std::string, TextAlignment> alignments = {
                 {"left", TextAlignment::Left}, {"center", TextAlignment::Center}, {"right", TextAlignment::Right}};
             auto found = alignments.find(r.text(j, p));
             if (found == alignments.end()) r.fail(p, "must be left, center or right");
             if (auto* label = r.as<Label>(v, p, "labels")) label->setTextAlignment(found->second);
         }},
        {"lines", [](const Reader& r, View* v, const json& j, const std::string& p) {
             const double lines = r.number(j, p, kLines);
             // The range allows 0 to 1000 whole, so the cast is exact.
             if (auto* label = r.as<Label>(v, p, "labels")) label->setNumberOfLines(int(lines));
         }},
        {"enabled", [](const Reader& r, View* v, const json& j, const std::string& p) {
             const bool on = r.flag(j, p);
             if (auto* control = r.as<Control>(v, p, "controls")) control->setEnabled(on);
         }},
        {"selected", [](const Reader& r, View* v, const json& j, const std::string& p) {
             const bool on = r.flag(j, p);
             if (auto* control = r.as<Control>(v, p, "controls")) control->setSelected(on);
         }},
        {"states", [](const Reader& r, View* v, const json& j, const std::string& p) {
             if (!j.is_object()) r.fail(p, "must be an object of states");
             for (const auto& [stateName, content] : j.items()) {
                 // Extends the path by the state, and further down by the key, so an error reads
                 // like "states.highlighted.titleColor" after the view's own path.
                 const std::string at = p + "." + stateName;
                 auto state = controlStates().find(stateName);
                 if (state == controlStates().end()) r.fail(at, "unknown state (normal, highlighted, disabled, selected)");
                 if (!content.is_object()) r.fail(at, "must be an object");
                 // Checked for each state given, so an empty "states" object passes on any view.
                 auto* button = r.as<Button>(v, at, "buttons");
                 for (const auto& [key, value] : content.items()) {
                     const std::string field = at + "." + key;
                     // As elsewhere, the value is read and checked first; the mask found for the
                     // state name then says which state the setting is for.
                     if (key == "image") { auto image = r.image(value, field); if (button) button->setImage(image, state->second); }
                     else if (key == "background") { auto image = r.image(value, field); if (button) button->setBackgroundImage(image, state->second); }
                     else if (key == "title") { auto title = r.text(value, field); if (button) button->setTitle(title, state->second); }
                     else if (key == "titleColor") { auto color = r.color(value, field); if (button) button->setTitleColor(color, state->second); }
                     else r.fail(field, "unknown key (image, background, title, titleColor)");
                 }
             }
         }},
        {"actions", [](const Reader& r, View* v, const json& j, const std::string& p) {
             if (!j.is_array()) r.fail(p, "must be an array");
             for (size_t i = 0; i < j.size(); ++i) {
                 const std::string at = p + "[" + std::to_string(i) + "]";
                 if (!j[i].is_object()) r.fail(at, "must be {\"event\": name, \"action\": name}");
                 const std::string eventName = r.text(j[i].value("event", json()), at + ".event");
                 auto event = controlEvents().find(eventName);
                 if (event == controlEvents().end()) r.fail(at + ".event", "unknown control event \"" + eventName + "\"");
                 const std::string action = r.text(j[i].value("action", json()), at + ".action");
                 // Needed besides the check in wireAction, which is skipped when there is no
                 // handler. It lets validation without an owner refuse actions on a view that is
                 // no control. The path is that of the whole list.
                 r.as<Control>(v, p, "controls");
                 r.wireAction(v, event->second, action, at + ".action");
             }
         }},
        {"gestures", [](const Reader& r, View* v, const json& j, const std::string& p) { r.gestures(v, j, p); }},
    };
    return table;
}

// Works from the outside in for attributes and from the inside out for outlets: a view's keys are
// applied first, then its subviews are built completely, and its own outlet is connected last.
std::shared_ptr<View> Reader::build(const json& element, const std::string& path, int depth) const {
    if (depth > kMaximumDepth) fail(path, "views nest too deeply");
    if (!element.is_object()) fail(path, "a view must be an object");
    // The class may be left out, giving a plain View. The name is kept for the outlet error below.
    const std::string className = element.contains("class") ? text(element["class"], path + ".class") : "View";
    if (!ClassRegistry::hasView(className)) fail(path, "unknown class \"" + className + "\"");
    std::shared_ptr<View> view = ClassRegistry::makeView(className);
    for (const auto& [key, value] : element.items()) {
        // Keys without a row in the table are errors, so a misspelt attribute does not go
        // unnoticed.
        auto apply = attributes().find(key);
        if (apply == attributes().end()) fail(path + "." + key, "unknown key");
        apply->second(*this, view.get(), value, path + "." + key);
    }
    auto* viewOwner = dynamic_cast<LayoutOwner*>(view.get());
    if (viewOwner) {
        // Pushed only after the view's own attributes were applied, so its own actions and
        // gestures are looked up in the owners around it, while those of its subviews can find
        // this view.
        viewOwners.push_back(viewOwner);
        // Recorded before the subviews, so an outer owner comes ahead of the inner ones in the
        // list.
        built.emplace_back(view, path);
    }
    if (element.contains("subviews")) {
        const json& subviews = element["subviews"];
        if (!subviews.is_array()) fail(path + ".subviews", "must be an array");
        for (size_t i = 0; i < subviews.size(); ++i) {
            // The child is complete, outlet included, before it is added. The path and depth grow
            // with each level, as in "views[0].subviews[2]".
            auto subview = build(subviews[i], path + ".subviews[" + std::to_string(i) + "]", depth + 1);
            view->addSubview(subview);
        }
    }
    // Must come before the outlet is set: the view's own outlet belongs to an owner around it, not
    // to the view itself. Pushes and pops pair up by level, so the back of the stack is the
    // nearest enclosing owner.
    if (viewOwner) viewOwners.pop_back();
    if (element.contains("outlet")) setOutlet(text(element["outlet"], path + ".outlet"), view, className, path + ".outlet");
    return view;
}

} // namespace

// Builds the tree with no file owner and drops it. Names no enclosing view knows are let through,
// and neither required outlets nor awakeFromLayout come into play.
void validateView(const std::string& fileName, const json& element, const std::string& path) {
    // Building the views checks every attribute against the class it applies to.
    Reader{fileName, nullptr, {}, {}}.build(element, path, 0);
}

std::shared_ptr<View> buildView(const std::string& fileName, const json& element, const std::string& path,
                                LayoutOwner* owner) {
    Reader reader{fileName, owner, {}, {}};
    auto view = reader.build(element, path, 0);
    // A separate pass ahead of the waking, so no view is woken in a tree where another still lacks
    // a required outlet. It covers the views that are owners; the file's owner is not checked
    // here.
    for (const auto& [wired, wiredPath] : reader.built)
        checkRequiredOutlets(fileName, dynamic_cast<LayoutOwner&>(*wired), wiredPath);
    // Runs in build order, outer owners before the ones inside them, when all outlets in the tree
    // are connected. The casts succeed because build records a view only after the same cast
    // worked.
    for (const auto& [wired, wiredPath] : reader.built) dynamic_cast<LayoutOwner&>(*wired).awakeFromLayout();
    return view;
}

void checkRequiredOutlets(const std::string& fileName, const LayoutOwner& owner, const std::string& path) {
    const auto missing = owner.unconnectedRequiredOutlets();
    // Reports the first missing outlet alone, at the path given for the owner. An empty list means
    // nothing to complain about.
    if (!missing.empty()) throw LayoutError(fileName, path, "the required outlet \"" + missing.front() + "\" is not connected");
}

} // namespace platform::ui::detail
