// Linked into every suite that shows web pages. The pages are laid out by the
// web views' page processes, whose time limits a loaded machine under the
// sanitizers would meet with an ordinary page: in the suites no limit of
// theirs is met by the machine, only by a page (tests of the limits lower
// them where they test them and put these back).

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
