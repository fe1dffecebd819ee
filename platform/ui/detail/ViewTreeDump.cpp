#include "platform/ui/detail/ViewTreeDump.h"

#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"

#include <nlohmann/json.hpp>

namespace platform::ui::detail {

using nlohmann::json;

namespace {
json rect(const Rect& r) { return json::array({r.minX(), r.minY(), r.width(), r.height()}); }

std::string textOf(const View& view) {
    if (auto* label = dynamic_cast<const Label*>(&view)) return label->text();
    if (auto* field = dynamic_cast<const TextField*>(&view)) return field->text();
    if (auto* button = dynamic_cast<const Button*>(&view)) return button->currentTitle();
    return {};
}

json images(const View& view) {
    json list = json::array();
    auto add = [&](const ImagePtr& image) {
        if (image) list.push_back(image->name());
    };
    if (auto* imageView = dynamic_cast<const ImageView*>(&view)) {
        add(imageView->image());
        add(imageView->highlightedImage());
    } else if (auto* button = dynamic_cast<const Button*>(&view)) {
        add(button->currentBackgroundImage());
        add(button->currentImage());
    }
    return list;
}
} // namespace

json dumpView(const View& view) {
    json node = {{"class", view.className()}, {"frame", rect(view.frame())}, {"hidden", view.isHidden()},
                 {"alpha", view.alpha()}};
    if (!view.accessibilityIdentifier().empty()) node["id"] = view.accessibilityIdentifier();
    if (const std::string text = textOf(view); !text.empty()) node["text"] = text;
    if (auto list = images(view); !list.empty()) node["images"] = list;
    if (auto* control = dynamic_cast<const Control*>(&view)) {
        node["enabled"] = control->isEnabled();
        node["highlighted"] = control->isHighlighted();
        node["selected"] = control->isSelected();
    }
    json animations = json::array();
    for (const auto& running : view.layer().runningAnimations()) {
        json entry = {{"key", running.key}, {"kind", running.animation->kind()}};
        if (auto* property = dynamic_cast<const PropertyAnimation*>(running.animation.get()))
            entry["keyPath"] = property->keyPath;
        animations.push_back(entry);
    }
    if (!animations.empty()) node["animations"] = animations;
    json subviews = json::array();
    for (const auto& subview : view.subviews()) subviews.push_back(dumpView(*subview));
    if (!subviews.empty()) node["subviews"] = subviews;
    return node;
}

json dumpWindows() {
    json windows = json::array();
    for (const auto& window : Application::shared().windows()) {
        json node = dumpView(*window);
        node["level"] = window->windowLevel();
        node["key"] = window->isKeyWindow();
        windows.push_back(node);
    }
    static constexpr const char* states[] = {"active", "inactive", "background"};
    return {{"state", states[static_cast<int>(Application::shared().state())]}, {"windows", windows}};
}

} // namespace platform::ui::detail
