/*
 * Counts launches and significant events in the user defaults, decides from those counts and dates
 * whether to ask for a rating, and carries out the answer. The serial counting queue updates the
 * counters and tests the conditions and the network, then hands the alert to the main queue; its
 * dismissal returns through didDismissWithButtonIndex, which stores the answer or opens a store
 * page. Settings and the shared instance each have a mutex, and creating the instance takes the
 * settings mutex inside the instance mutex, so code holding the settings mutex must not ask for
 * the instance. ratingAlert_ has no lock, so alert code belongs on the main thread.
 */
#include "app/services/RatePrompt.h"
#include "platform/foundation/Mutex.h"

#include "app/services/LocalizationManager.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/http/Reachability.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

using platform::UserDefaults;
using platform::ui::Application;
using platform::ui::ViewController;

namespace {

struct Settings {
    std::string appId;
    // Measured from the stored first-use date and multiplied by kSecondsPerDay, so 30.0 means
    // 2,592,000 seconds.
    double daysUntilPrompt = 30.0;
    // The count must exceed this, not just reach it: with 20, the 21st counted use is the first
    // that passes.
    int usesUntilPrompt = 20;
    // At -1 the condition is off, because even a count of 0 is greater than -1. A value of 0 would
    // ask for at least one event.
    int significantEventsUntilPrompt = -1;
    double timeBeforeReminding = 1.0;
    bool debug = false;
    bool usesAnimation = true;
    // The style to put back when the store page closes; presenting the page overwrites it with the
    // style then in use.
    int statusBarStyle = 0;
    // True from the moment the store page has been presented until closeStorePage starts to take
    // it down.
    bool modalOpen = false;
    std::weak_ptr<RatePromptDelegate> delegate;
};

// The status-bar style shown over the store page.
constexpr int kLightStatusBarStyle = 1;

// A function-local static is built on first use, so settings can be changed even while other
// globals are still being initialised.
platform::Mutex& settingsMutex() {
    static platform::Mutex mutex;
    return mutex;
}
Settings& settingsUnlocked() WT_REQUIRES(settingsMutex()) {
    static Settings settings;
    return settings;
}
// Returns a copy made while the lock is held. Callers can then use several fields that belong
// together without holding the mutex during slow or outside calls.
Settings settings() {
    platform::MutexLock lock(settingsMutex());
    return settingsUnlocked();
}
// Runs the change with the mutex held, so a change that touches several fields appears to other
// threads as one step. Keep it short, and do not call sharedInstance() from it.
template <typename Change> void changeSettings(Change change) {
    platform::MutexLock lock(settingsMutex());
    change(settingsUnlocked());
}

platform::Mutex& instanceMutex() {
    static platform::Mutex mutex;
    return mutex;
}
std::shared_ptr<RatePrompt>& instanceSlot() WT_REQUIRES(instanceMutex()) {
    static std::shared_ptr<RatePrompt> instance;
    return instance;
}

void debugLog(const std::string& line) {
    if (settings().debug)
        platform::Log::write(line);
}

double now() {
    return platform::Date::now().timeIntervalSince1970();
}

// Replaces every occurrence of the placeholder. The search resumes after the inserted value, so a
// value that itself contains the placeholder is not expanded again and the loop ends. "Rate %@"
// with the name "Notes" gives "Rate Notes". The placeholder must not be empty, since an empty
// string is found at every position.
std::string replaced(std::string text, const std::string& placeholder, const std::string& value) {
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

std::string bundleVersion() {
    return platform::Bundle::main().objectForInfoDictionaryKey(platform::kBundleVersionKey).stringOr();
}

// The name the user knows the application by: the display name in the
// chosen language, else the plain one.
std::string applicationName() {
    const auto& main = platform::Bundle::main();
    const std::string key = "BundleDisplayName";
    // The key is also passed as the second argument, and getting the key back is taken to mean
    // that there is no translation.
    const auto localized = LocalizationManager::sharedInstance().localizedStringForKey(key, key, "InfoPlist");
    if (localized != key)
        return localized;
    const auto plain = main.objectForInfoDictionaryKey(key).stringOr();
    return plain.empty() ? main.objectForInfoDictionaryKey(platform::kBundleNameKey).stringOr() : plain;
}

// The bundle is looked up on each call, so a language chosen between two alerts applies to the
// second one.
std::string localized(const std::string& key) {
    return RatePrompt::bundle().localizedString(key, "", RatePrompt::kStringTable);
}

// The store identifier as the product page takes it: a number when it is one.
platform::Value storeItemIdentifier(const std::string& appId) {
    char* end = nullptr;
    const long long number = std::strtoll(appId.c_str(), &end, 10);
    // The whole text must be digits for a number: "12345" stops at the terminator and becomes an
    // integer, while "123ab" stops at 'a' and stays a string. The empty test is needed because
    // strtoll also stops at the terminator for an empty string.
    if (!appId.empty() && end && *end == '\0')
        return platform::Value(int64_t(number));
    return platform::Value(appId);
}

} // namespace

// Settings.
void RatePrompt::setAppId(std::string appId) {
    changeSettings([&](Settings& s) { s.appId = std::move(appId); });
}
void RatePrompt::setDaysUntilPrompt(double days) {
    changeSettings([&](Settings& s) { s.daysUntilPrompt = days; });
}
void RatePrompt::setUsesUntilPrompt(int uses) {
    changeSettings([&](Settings& s) { s.usesUntilPrompt = uses; });
}
void RatePrompt::setSignificantEventsUntilPrompt(int events) {
    changeSettings([&](Settings& s) { s.significantEventsUntilPrompt = events; });
}
void RatePrompt::setTimeBeforeReminding(double days) {
    changeSettings([&](Settings& s) { s.timeBeforeReminding = days; });
}
void RatePrompt::setDebug(bool debug) {
    changeSettings([&](Settings& s) { s.debug = debug; });
}
void RatePrompt::setDelegate(std::weak_ptr<RatePromptDelegate> delegate) {
    changeSettings([&](Settings& s) { s.delegate = std::move(delegate); });
}
void RatePrompt::setUsesAnimation(bool animation) {
    changeSettings([&](Settings& s) { s.usesAnimation = animation; });
}
// Writes to the instance rather than to Settings, so it creates the instance if there is none, and
// restoreDefaultSettings drops the value along with that instance.
void RatePrompt::setOpenInAppStore(bool openInAppStore) {
    sharedInstance()->openInAppStore_ = openInAppStore;
}
void RatePrompt::setStatusBarStyle(int style) {
    changeSettings([&](Settings& s) { s.statusBarStyle = style; });
}

// Settings are reset first, so that an instance created after the old one is dropped copies its
// delegate from the fresh values. The settings mutex is released before the instance mutex is
// taken, which keeps to the lock order.
void RatePrompt::restoreDefaultSettings() {
    changeSettings([](Settings& s) { s = Settings(); });
    platform::MutexLock lock(instanceMutex());
    instanceSlot().reset();
}

// The shared instance.
RatePrompt::RatePrompt() : delegate_(settings().delegate) {
    // atof reads the leading number only: "7.1.2" gives 7.1 and turns the flag on, "6.1" leaves it
    // off. When on, rateThisApp opens a URL instead of presenting a page inside the application.
    openInAppStore_ = std::atof(platform::ui::Device::systemVersion().c_str()) >= 7;
}

// An observer id of 0 means none was registered, as for an instance built outside
// sharedInstance(). The alert may outlive this object if someone else holds it, so its delegate is
// cleared.
RatePrompt::~RatePrompt() {
    if (resignObserver_)
        platform::NotificationCenter::defaultCenter().removeObserver(resignObserver_);
    if (ratingAlert_)
        ratingAlert_->setDelegate({});
}

// Creation and observer registration happen under one lock, so two threads asking at once get the
// same instance with a single observer. The handler captures nothing and finds the instance when
// it runs; capturing the shared pointer would keep the instance alive through its own observer.
std::shared_ptr<RatePrompt> RatePrompt::sharedInstance() {
    platform::MutexLock lock(instanceMutex());
    auto& instance = instanceSlot();
    if (!instance) {
        instance = std::make_shared<RatePrompt>();
        instance->resignObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
            Application::kWillResignActiveNotification, nullptr,
            [](const platform::Notification&) { RatePrompt::appWillResignActive(); });
    }
    return instance;
}

std::shared_ptr<platform::DispatchQueue> RatePrompt::countingQueue() {
    static const auto queue = platform::DispatchQueue::createSerial(
        "rate-prompt.counting", platform::DispatchQueue::global(platform::DispatchPriority::Low));
    return queue;
}

// Entry points.
void RatePrompt::appLaunched(bool canPromptForRating) {
    countingQueue()->async([canPromptForRating] { sharedInstance()->incrementAndRate(canPromptForRating); });
}

void RatePrompt::userDidSignificantEvent(bool canPromptForRating) {
    countingQueue()->async(
        [canPromptForRating] { sharedInstance()->incrementSignificantEventAndRate(canPromptForRating); });
}

// The network test runs on the calling thread here, not on the counting queue, and the alert is
// shown directly, so call this on the main thread.
void RatePrompt::showPrompt() {
    auto instance = sharedInstance();
    if (instance->connectedToNetwork() && !instance->userHasDeclinedToRate() &&
        !instance->userHasRatedCurrentVersion())
        instance->showRatingAlert();
}

void RatePrompt::appWillResignActive() {
    debugLog("RATEPROMPT appWillResignActive");
    sharedInstance()->hideRatingAlert();
}

void RatePrompt::hideRatingAlert() {
    if (ratingAlert_ && ratingAlert_->isVisible()) {
        debugLog("RATEPROMPT Hiding Alert");
        // -1 matches none of the ButtonIndex values, so if the alert reports this dismissal,
        // didDismissWithButtonIndex stores no answer and the conditions may bring the prompt back
        // later.
        ratingAlert_->dismissWithClickedButtonIndex(-1, false);
    }
}

// Counting.
void RatePrompt::incrementCount(const char* countKey, const char* logLabel, bool significantEvent) {
    auto& defaults = UserDefaults::standard();
    const std::string version = bundleVersion();
    std::string tracked = defaults.string(kCurrentVersionKey);
    // On the very first run nothing is tracked yet. Adopting the current version here sends the
    // call into the counting branch, so the count goes from 0 to 1.
    if (tracked.empty()) {
        tracked = version;
        defaults.set(kCurrentVersionKey, version);
    }
    debugLog("RATEPROMPT Tracking version: " + tracked);
    if (tracked == version) {
        // Zero stands for a date not yet set. It is also what a significant event leaves after a
        // version change, so the next count in that version fills it in.
        if (defaults.real(kFirstUseDateKey) == 0)
            defaults.set(kFirstUseDateKey, now());
        const int64_t count = defaults.integer(countKey) + 1;
        defaults.set(countKey, count);
        debugLog(std::string("RATEPROMPT ") + logLabel + ": " + std::to_string(count));
    } else {
        // A new version forgets the refusal, the rating and the reminder as well as the counts.
        // The call that noticed the change is itself counted: a launch leaves uses 1 and events 0,
        // a significant event leaves uses 0 and events 1.
        defaults.set(kCurrentVersionKey, version);
        defaults.set(kFirstUseDateKey, significantEvent ? 0.0 : now());
        defaults.set(kUseCountKey, int64_t(significantEvent ? 0 : 1));
        defaults.set(kSignificantEventCountKey, int64_t(significantEvent ? 1 : 0));
        defaults.set(kRatedCurrentVersionKey, false);
        defaults.set(kDeclinedToRateKey, false);
        defaults.set(kReminderRequestDateKey, 0.0);
    }
    defaults.synchronize();
}

void RatePrompt::incrementUseCount() {
    incrementCount(kUseCountKey, "Use count", false);
}

void RatePrompt::incrementSignificantEventCount() {
    incrementCount(kSignificantEventCountKey, "Significant event count", true);
}

void RatePrompt::incrementAndRate(bool canPromptForRating) {
    incrementUseCount();
    // The stored conditions come before the network test, so reachability is queried only when
    // everything else already allows a prompt. The task holds a strong reference, so the instance
    // survives until the main queue runs it; this needs an instance owned by a shared_ptr.
    if (canPromptForRating && ratingConditionsHaveBeenMet() && connectedToNetwork())
        platform::DispatchQueue::main()->async([self = shared_from_this()] { self->showRatingAlert(); });
}

void RatePrompt::incrementSignificantEventAndRate(bool canPromptForRating) {
    incrementSignificantEventCount();
    if (canPromptForRating && ratingConditionsHaveBeenMet() && connectedToNetwork())
        platform::DispatchQueue::main()->async([self = shared_from_this()] { self->showRatingAlert(); });
}

bool RatePrompt::ratingConditionsHaveBeenMet() const {
    const Settings s = settings();
    // Debug skips the counts, dates and earlier answers; the network test and the store identifier
    // check in showRatingAlert still apply.
    if (s.debug)
        return true;
    const auto& defaults = UserDefaults::standard();
    if (now() - defaults.real(kFirstUseDateKey) < s.daysUntilPrompt * kSecondsPerDay)
        return false;
    if (defaults.integer(kUseCountKey) <= s.usesUntilPrompt)
        return false;
    if (defaults.integer(kSignificantEventCountKey) <= s.significantEventsUntilPrompt)
        return false;
    if (userHasDeclinedToRate() || userHasRatedCurrentVersion())
        return false;
    // With no reminder asked for, the date is 0 and the difference is the whole time since 1970,
    // so the test passes. After "Remind me later" and the default of 1.0, it fails for 86,400
    // seconds.
    return now() - defaults.real(kReminderRequestDateKey) >= s.timeBeforeReminding * kSecondsPerDay;
}

bool RatePrompt::userHasDeclinedToRate() const {
    return UserDefaults::standard().boolean(kDeclinedToRateKey);
}

bool RatePrompt::userHasRatedCurrentVersion() const {
    return UserDefaults::standard().boolean(kRatedCurrentVersionKey);
}

// Whether any route exists, read from the flags of the zero address. No
// connection is opened: only whether one could be made would count, and a
// request to an outside page would leave the device for nothing.
bool RatePrompt::connectedToNetwork() const {
    sockaddr_in zero;
    std::memset(&zero, 0, sizeof zero);
    zero.sin_family = AF_INET;
    // The second pointer is one past the structure, so the data holds exactly its bytes. All of
    // them were zeroed first, so no stray stack contents become part of the address.
    platform::Data address(reinterpret_cast<const uint8_t*>(&zero),
                           reinterpret_cast<const uint8_t*>(&zero + 1));
    auto reachability = platform::Reachability::withAddress(std::move(address));
    const auto flags = reachability ? reachability->getFlags() : std::nullopt;
    // Unknown flags count as offline, so the user is not asked when the state cannot be read.
    if (!flags) {
        platform::Log::write("Error. Could not recover network reachability flags");
        return false;
    }
    const bool reachable = *flags & platform::kReachabilityFlagReachable;
    const bool needsConnection = *flags & platform::kReachabilityFlagConnectionRequired;
    const bool transient = *flags & platform::kReachabilityFlagTransientConnection;
    // A route that still needs a connection set up does not count, unless it is transient:
    // reachable with connection required gives false, and adding the transient flag gives true.
    return (reachable && !needsConnection) || transient;
}

// The alert.
void RatePrompt::showRatingAlert() {
    if (ratingAlert_ && ratingAlert_->isVisible())
        return; // one question at a time
    if (settings().appId.empty()) {
        platform::Log::write("RATEPROMPT no store identifier is set: the rating prompt is not shown");
        return;
    }
    // The name goes in after translation, so each translated string has to keep its %@. The labels
    // follow ButtonIndex: the refusal first, then rate, then remind later; reordering them would
    // store the wrong answer.
    const std::string name = applicationName();
    ratingAlert_ = std::make_shared<platform::ui::AlertView>(
        replaced(localized("Rate %@"), "%@", name),
        replaced(
            localized("If you enjoy using %@, would you mind taking a moment to rate it? It won't take more "
                      "than a minute. Thanks for your support!"),
            "%@", name),
        weak_from_this(), localized("No, Thanks"),
        std::vector<std::string>{replaced(localized("Rate %@"), "%@", name), localized("Remind me later")});
    ratingAlert_->show();
    if (auto delegate = this->delegate())
        delegate->ratePromptDidDisplayAlert(*this);
}

void RatePrompt::didDismissWithButtonIndex(platform::ui::AlertView& alert, int index) {
    // This may release the last reference to the alert, so the alert parameter is not used below.
    // The comparison keeps a late report from an older alert from dropping a newer one.
    if (ratingAlert_.get() == &alert)
        ratingAlert_.reset(); // off the screen: nothing keeps it
    auto& defaults = UserDefaults::standard();
    auto delegate = this->delegate();
    switch (index) {
    case kNoThanks:
        // The answer is saved before the delegate is told, so a delegate that asks
        // userHasDeclinedToRate() already sees it.
        defaults.set(kDeclinedToRateKey, true);
        defaults.synchronize();
        if (delegate)
            delegate->ratePromptDidDeclineToRate(*this);
        break;
    case kRate:
        rateApp();
        if (delegate)
            delegate->ratePromptDidOptToRate(*this);
        break;
    case kRemindLater:
        defaults.set(kReminderRequestDateKey, now());
        defaults.synchronize();
        if (delegate)
            delegate->ratePromptDidOptToRemindLater(*this);
        break;
    default:
        break;
    }
}

// Rating.
void RatePrompt::rateApp() {
    sharedInstance()->rateThisApp();
}

void RatePrompt::rateThisApp() {
    auto& defaults = UserDefaults::standard();
    // Choosing to rate counts as having rated: the flag is stored before any page opens, and
    // nothing reports back whether a review was written.
    defaults.set(kRatedCurrentVersionKey, true);
    defaults.synchronize();
    const Settings s = settings();
    // A null presenter leads to the URL path below, either because openInAppStore_ asks for it or
    // because no controller can present the page.
    auto presenter = openInAppStore_ ? nullptr : getRootViewController();
    if (presenter) {
        auto page = std::make_shared<platform::ui::StoreProductViewController>();
        page->loadProductWithParameters(platform::Value::makeDictionary(
            {{platform::ui::StoreProductViewController::kItemIdentifierParameter,
              storeItemIdentifier(s.appId)}}));
        page->setDelegate(weak_from_this());
        if (auto delegate = this->delegate())
            delegate->ratePromptWillPresentModalView(*this, s.usesAnimation);
        // The current style is saved before the light one is set, and only once the page is up.
        // Saving it afterwards would make closeStorePage restore the light style.
        presenter->presentViewController(page, s.usesAnimation, [animated = s.usesAnimation] {
            auto& application = Application::shared();
            changeSettings([&](Settings& settings) {
                settings.modalOpen = true;
                settings.statusBarStyle = application.statusBarStyle();
            });
            application.setStatusBarStyle(kLightStatusBarStyle, animated);
        });
        return;
    }
    if (s.appId.empty()) {
        platform::Log::write("RATEPROMPT no store identifier is set: no store page to open");
        return;
    }
    const bool before7 = std::atof(platform::ui::Device::systemVersion().c_str()) < 7;
    // The identifier takes the place of APP_ID, so "123" turns the product template's ending into
    // "id123".
    Application::shared().openURL(
        replaced(before7 ? kReviewListURLTemplate : kProductPageURLTemplate, kAppIdPlaceholder, s.appId));
}

void RatePrompt::productViewControllerDidFinish(platform::ui::StoreProductViewController&) {
    closeModal();
}

void RatePrompt::closeModal() {
    sharedInstance()->closeStorePage();
}

void RatePrompt::closeStorePage() {
    const Settings s = settings();
    // Makes closing repeatable: the flag is cleared before the dismissal starts, so a second call
    // during the animation stops here and the delegate hears of one dismissal.
    if (!s.modalOpen)
        return;
    auto& application = Application::shared();
    application.setStatusBarStyle(s.statusBarStyle, s.usesAnimation);
    changeSettings([](Settings& settings) { settings.modalOpen = false; });
    auto top = getRootViewController();
    if (!top)
        return;
    top->dismissViewController(s.usesAnimation, [self = shared_from_this(), animated = s.usesAnimation] {
        if (auto delegate = self->delegate())
            delegate->ratePromptDidDismissModalView(*self, animated);
        changeSettings([](Settings& settings) { settings.statusBarStyle = 0; });
    });
}

// The presenter.
ViewController* RatePrompt::getRootViewController() {
    auto& application = Application::shared();
    platform::ui::Window* window = application.keyWindow();
    // The key window may sit at another level, as an alert's window does; presenting from it would
    // tie the page to a window that goes away. The first window at the normal level is used
    // instead.
    if (!window || window->windowLevel() != platform::ui::Window::kLevelNormal) {
        window = nullptr;
        for (const auto& candidate : application.windows()) {
            if (candidate->windowLevel() == platform::ui::Window::kLevelNormal) {
                window = candidate.get();
                break;
            }
        }
    }
    if (!window)
        return nullptr;
    for (const auto& subview : window->subviews()) {
        // A view managed by a controller has that controller as its next responder. The cast gives
        // null for other responders, and the search moves on to the next subview.
        if (auto controller = dynamic_cast<ViewController*>(subview->nextResponder()))
            return topMostViewController(controller);
    }
    return nullptr;
}

// Follows the chain of presentations to its end: if A presents B and B presents C, the result is
// C. A null argument gives null. The caller does not own the pointer, so use it at once rather
// than keep it.
ViewController* RatePrompt::topMostViewController(ViewController* controller) {
    while (controller && controller->presentedViewController())
        controller = controller->presentedViewController().get();
    return controller;
}

platform::Bundle RatePrompt::bundle() {
    const auto& languages = LocalizationManager::sharedInstance();
    if (auto path = platform::Bundle::main().pathForResource(kOwnBundleName, "bundle")) {
        if (auto folder = platform::Bundle(*path).bundleForLocalization(languages.language()))
            return *folder;
    }
    return languages.bundle();
}
