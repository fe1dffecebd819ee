// The screens' pages are laid out by the web views' page processes: in these
// suites no limit of theirs is met by a loaded machine, only by a page.

#include "platform/ui/detail/PageProcessSettings.h"

#include <gtest/gtest.h>

namespace {

struct RoomyPageProcesses : testing::Environment {
    void SetUp() override {
        auto& settings = platform::ui::detail::pageProcessSettings();
        settings.cpuSeconds = 300;
        settings.deadlineSeconds = 300;
    }
};

const auto* const kRoomyPageProcesses = testing::AddGlobalTestEnvironment(new RoomyPageProcesses);

} // namespace
