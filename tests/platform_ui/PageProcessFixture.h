#pragma once
// A fixture for the suites whose web views lay their pages out in real page
// processes: real time (a process answers in its own time), the phone-568
// profile, and limits no page of theirs comes near on any machine, however
// loaded (the tests of the limits lower them where they test them).

#include "UiTestSupport.h"

#include "platform/runloop/RunLoop.h"
#include "platform/ui/WebView.h"
#include "platform/ui/detail/PageProcessSettings.h"

namespace uitest {

inline platform::ui::detail::PageProcessSettings roomyPageLimits() {
    platform::ui::detail::PageProcessSettings settings;
    settings.cpuSeconds = 300;
    settings.deadlineSeconds = 300;
    settings.addressSpaceMiB = 8192;
    return settings;
}

class PageProcessFixture : public UiTest {
protected:
    void SetUp() override {
        platform::ui::Device::use(*platform::ui::DeviceProfile::named("phone-568"));
        platform::ui::detail::pageProcessSettings() = roomyPageLimits();
    }
    void TearDown() override { platform::ui::detail::pageProcessSettings() = {}; }

    // Runs the main loop until the page is shown or refused.
    static bool settle(platform::ui::WebView& page) {
        return platform::RunLoop::main()->runUntil([&] { return !page.isLoading(); }, 300);
    }
};

} // namespace uitest
