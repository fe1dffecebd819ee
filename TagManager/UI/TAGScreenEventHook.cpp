/*
 * Registers an observer that passes a view controller's title and class name to automatic event
 * tracking once it has appeared or disappeared; other phases are ignored.
 */
#include "TagManager/UI/TAGScreenEventHook.h"

#include "TagManager/Container/TAGAutoEventTracking.h"
#include "platform/ui/ViewController.h"

#include <mutex>

void TAGScreenEventHook::install() {
    static std::once_flag installed;
    // A second observer would report every appearance twice, so call_once registers a single one.
    std::call_once(installed, [] {
        platform::ui::ViewController::addAppearanceObserver(
            [](platform::ui::ViewController& controller, platform::ui::Appearance appearance, bool) {
                const TAGScreenInfo screen{controller.title(), controller.className()};
                if (appearance == platform::ui::Appearance::DidAppear)
                    TAGAutoEventTracking::screenDidAppear(screen);
                else if (appearance == platform::ui::Appearance::DidDisappear)
                    TAGAutoEventTracking::screenDidDisappear(screen);
            });
    });
}
