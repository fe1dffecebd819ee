/*
 * Reports a screen when its view appears, in two steps whose order matters: the name is set on the
 * tracker first, so that it is in place when the hit is sent.
 */
#include "Analytics/UI/ANLTrackedViewController.h"

#include "Analytics/Entry/ANL.h"
#include "Analytics/Tracking/ANLFields.h"
#include "Analytics/Tracking/ANLLog.h"
#include "Analytics/Tracking/ANLTrackerImpl.h"

void ANLTrackedViewController::viewDidAppear(bool animated) {
    platform::ui::ViewController::viewDidAppear(animated);
    if (!screenName_) {
        ANL_LOG_INFO("Tracked view controller missing view name.");
        return;
    }
    // The shared pointer taken here keeps the tracker alive until both calls below are done.
    std::shared_ptr<ANLTracker> tracker = tracker_.lock();
    if (!tracker) tracker = ANL::sharedInstance().defaultTracker();
    if (!tracker) return;
    const ANLParameters hit{{ANLFieldHitType, platform::Value("screenview")}};
    // The SDK's own calls record no usage.
    if (auto own = std::dynamic_pointer_cast<ANLTrackerImpl>(tracker)) {
        own->anlSet(ANLFieldScreenName, *screenName_);
        own->anlSend(hit);
    } else {
        tracker->set(ANLFieldScreenName, *screenName_);
        tracker->send(hit);
    }
}
