#pragma once
// The overlay's pictures: "info", "success", "error" (28 × 28 points) and
// "angle-mask" (the spinner's mask). Each is read from the resource bundle
// "OVProgressHUD.bundle" inside the main bundle when the application ships
// one there, else drawn here, so the overlay works without any resources.

#include "platform/ui/Image.h"

#include <string>

namespace OVProgressHUDImages {

// The named picture (one of the four), made once.
platform::ui::ImagePtr named(const std::string& name);

} // namespace OVProgressHUDImages
