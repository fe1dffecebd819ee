#pragma once
// Reading one view element of a layout file (and its subviews).

#include "platform/ui/LayoutOwner.h"

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace platform::ui {
class View;
}

namespace platform::ui::detail {

// Throws LayoutError naming the file and the element on the first fault.
void validateView(const std::string& fileName, const nlohmann::json& element, const std::string& path);
// Builds the view; outlets and actions go to `owner` when there is one.
std::shared_ptr<View> buildView(const std::string& fileName, const nlohmann::json& element, const std::string& path,
                                LayoutOwner* owner);
// Throws LayoutError naming the first required outlet of `owner` still unconnected.
void checkRequiredOutlets(const std::string& fileName, const LayoutOwner& owner, const std::string& path);

} // namespace platform::ui::detail
