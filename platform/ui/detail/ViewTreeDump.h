#pragma once
// The view tree as JSON, for the control socket.

#include <nlohmann/json_fwd.hpp>

namespace platform::ui {
class View;
}

namespace platform::ui::detail {

// {"windows": [...]} of every visible window, back to front.
nlohmann::json dumpWindows();
nlohmann::json dumpView(const View& view);

} // namespace platform::ui::detail
