#pragma once
// Asks the user, once enough launches, days and (optionally) significant
// events have passed for this version of the application, whether they want
// to rate it in the platform's store; it then opens the store page,
// remembers a refusal for the rest of the version, or waits before asking
// again. The counters live in the standard user defaults under the keys
// below and start again with each bundle version.
//
// Settings are process-wide (class-level). appLaunched and
// userDidSignificantEvent return at once: counting, the rating
// conditions and the network test run on one low-priority serial queue (so
// no two counts race over the same user default); the alert is created and
// shown on the main queue, and at most one is on screen at a time.

#include "platform/ui/AlertView.h"
#include "platform/ui/StoreProductViewController.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform {
class Bundle;
class DispatchQueue;
} // namespace platform
namespace platform::ui {
class ViewController;
}

class RatePrompt;

// Every operation optional.
class RatePromptDelegate {
public:
    virtual ~RatePromptDelegate() = default;
    virtual void ratePromptDidDisplayAlert(RatePrompt&) {}
    virtual void ratePromptDidDeclineToRate(RatePrompt&) {}
    virtual void ratePromptDidOptToRate(RatePrompt&) {}
    virtual void ratePromptDidOptToRemindLater(RatePrompt&) {}
    virtual void ratePromptWillPresentModalView(RatePrompt&, bool /*animated*/) {}
    virtual void ratePromptDidDismissModalView(RatePrompt&, bool /*animated*/) {}
};

class RatePrompt : public platform::ui::AlertViewDelegate,
                   public platform::ui::StoreProductViewControllerDelegate,
                   public std::enable_shared_from_this<RatePrompt> {
public:
    // User-defaults keys.
    static constexpr const char* kCurrentVersionKey = "kRatePromptCurrentVersion";
    static constexpr const char* kFirstUseDateKey = "kRatePromptFirstUseDate";
    static constexpr const char* kUseCountKey = "kRatePromptUseCount";
    static constexpr const char* kSignificantEventCountKey = "kRatePromptSignificantEventCount";
    static constexpr const char* kRatedCurrentVersionKey = "kRatePromptRatedCurrentVersion";
    static constexpr const char* kDeclinedToRateKey = "kRatePromptDeclinedToRate";
    static constexpr const char* kReminderRequestDateKey = "kRatePromptReminderRequestDate";
    // The alert's string table, and the bundle inside the main bundle that may carry it.
    static constexpr const char* kStringTable = "RatePromptLocalizable";
    static constexpr const char* kOwnBundleName = "RatePrompt";
    // The store application's pages; APP_ID stands for the store identifier.
    static constexpr const char* kAppIdPlaceholder = "APP_ID";
    static constexpr const char* kReviewListURLTemplate = "store-apps://apps.store.example/reviews/APP_ID";
    static constexpr const char* kProductPageURLTemplate = "store-apps://apps.store.example/app/idAPP_ID";
    static constexpr double kSecondsPerDay = 86400;
    // The alert's buttons.
    enum ButtonIndex { kNoThanks = 0, kRate = 1, kRemindLater = 2 };

    // Settings.
    static void setAppId(std::string appId);
    static void setDaysUntilPrompt(double days);
    static void setUsesUntilPrompt(int uses);
    static void setSignificantEventsUntilPrompt(int events);
    static void setTimeBeforeReminding(double days);
    static void setDebug(bool debug);
    static void setDelegate(std::weak_ptr<RatePromptDelegate> delegate);
    static void setUsesAnimation(bool animation);
    static void setOpenInAppStore(bool openInAppStore);
    static void setStatusBarStyle(int style);
    // Back to the values before the application sets any (and a fresh shared instance).
    static void restoreDefaultSettings();

    // Entry points.
    static void appLaunched(bool canPromptForRating = true);
    static void userDidSignificantEvent(bool canPromptForRating);
    // Shows the alert now (network test and refusal/rating permitting), counters aside.
    static void showPrompt();
    static std::shared_ptr<RatePrompt> sharedInstance();
    static void appWillResignActive();
    static void rateApp();
    static void closeModal();
    // The controller to present from: the top-most one above the normal
    // window's root; null when there is none.
    static platform::ui::ViewController* getRootViewController();
    static platform::ui::ViewController* topMostViewController(platform::ui::ViewController* controller);
    // Where the alert's strings come from, in the language the application
    // chose (never the system's, which may have changed since): that
    // language's folder of the prompt's own bundle when there is one, else
    // the application's. Main thread.
    static platform::Bundle bundle();
    // The queue that counts (tests wait on it).
    static std::shared_ptr<platform::DispatchQueue> countingQueue();

    bool connectedToNetwork() const;
    bool ratingConditionsHaveBeenMet() const;
    void incrementUseCount();
    void incrementSignificantEventCount();
    void incrementAndRate(bool canPromptForRating);
    void incrementSignificantEventAndRate(bool canPromptForRating);
    void showRatingAlert();
    void hideRatingAlert();
    bool userHasDeclinedToRate() const;
    bool userHasRatedCurrentVersion() const;

    bool openInAppStore() const { return openInAppStore_; }
    std::shared_ptr<RatePromptDelegate> delegate() const { return delegate_.lock(); }

    // AlertViewDelegate
    void didDismissWithButtonIndex(platform::ui::AlertView& alert, int index) override;
    // StoreProductViewControllerDelegate
    void productViewControllerDidFinish(platform::ui::StoreProductViewController& controller) override;

    RatePrompt();
    ~RatePrompt() override;

private:
    void incrementCount(const char* countKey, const char* logLabel, bool significantEvent);
    void rateThisApp();
    void closeStorePage();

    std::shared_ptr<platform::ui::AlertView> ratingAlert_;
    bool openInAppStore_ = false;
    std::weak_ptr<RatePromptDelegate> delegate_;
    uint64_t resignObserver_ = 0;
};
