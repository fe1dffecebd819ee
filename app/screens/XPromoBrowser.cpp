/*
 * Builds a corner promotion panel from two web views, a small one that is a teaser and a large one
 * that fills the container, and moves between the two states by showing, hiding and resizing
 * views. The factory stores the sizes and lays out the views, setStringURL starts the small page,
 * and didFinishLoad reads the large page's address from it and slides the panel in. A touch starts
 * a timer whose firing leads through onHoldFire to openFullBrowser, and the close button leads
 * back through closeFullBrowser. Whether the small container is hidden decides if touches count as
 * holds, and isBigOpen_ lets a late animation callback notice that the page was closed.
 */
#include "app/screens/XPromoBrowser.h"

#include "app/session/MainThreadDelay.h"
#include "app/screens/MakerWebPages.h"
#include "app/services/LocalizationManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"
#include "platform/runloop/Timer.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/ImageView.h"

namespace screens {

using platform::ui::AnimationOptions;
using platform::ui::Button;
using platform::ui::Color;
using platform::ui::Image;
using platform::ui::ImageView;
using platform::ui::View;
using platform::ui::WebView;

namespace {

// Prefers the "@2x" file on screens of scale 2 or more, so a scale 3 screen takes it too. If that
// file is missing or does not decode, the plain file is tried, and a null result tells the caller
// to look elsewhere.
platform::ui::ImagePtr imageFromBundle(const platform::Bundle& bundle, const std::string& name) {
    if (platform::ui::Screen::scale() >= 2)
        if (auto path = bundle.pathForResource(name + "@2x", "png"))
            if (auto image = Image::fromFile(*path, 2))
                return image;
    if (auto path = bundle.pathForResource(name, "png"))
        return Image::fromFile(*path);
    return nullptr;
}

// The inset keeps a 16-wide border on each edge out of the stretching, so the corners keep their
// shape at whatever size the frame asks for. A missing picture gives null, which callers pass on
// to an image view as it is.
platform::ui::ImagePtr stretchable(const std::string& name) {
    auto image = Image::named(name);
    const double inset = XPromoBrowser::kNinePatchInset;
    return image ? image->resizable({inset, inset, inset, inset}) : nullptr;
}

// Takes the pointer by reference so that the caller's own member becomes null. That makes a second
// call do nothing, and the null checks in the other methods then skip the view.
template <typename T> void takeAway(std::shared_ptr<T>& view) {
    if (!view)
        return;
    view->removeFromSuperview();
    view.reset();
}

} // namespace

// Each lookup runs only when the one before it gave null. The last one may also find nothing,
// which is why setUp falls back to an empty size for the hint.
platform::ui::ImagePtr holdHintImage() {
    if (auto image = imageFromBundle(LocalizationManager::sharedInstance().bundle(), "holdR"))
        return image;
    if (auto image = imageFromBundle(platform::Bundle::main(), "holdR"))
        return image;
    return Image::named("holdR");
}

// Example: in a container of 1024 by 768 at the origin, a 200 by 100 panel with right margin 10,
// top 20 and bottom 30 rests at x = 1024 - 200 - 10 = 814, and at y = 20 for the top corner or 768
// - 100 - 30 = 638 for the bottom one. The left margin plays no part.
XPromoBrowser::Rect XPromoBrowser::restingFrame(unsigned positionType, Rect container, Size panel,
                                                CGMargin margin) {
    const double x = container.origin.x + container.size.width - panel.width - margin.right;
    // Only the two corners are defined; any other type rests at the top like the first.
    const double y = positionType == kPositionBottomRight
                         ? container.origin.y + container.size.height - panel.height - margin.bottom
                         : container.origin.y + margin.top;
    return {x, y, panel.width, panel.height};
}

// Only one coordinate differs from the resting frame, so the slide runs straight along one axis.
// With a 1024 by 768 container at the origin and a 200 by 100 panel, the start is y = -100 from
// above, y = 868 from below and x = 1224 from the right.
XPromoBrowser::Rect XPromoBrowser::startFrame(unsigned animType, Rect resting, Rect container, Size panel) {
    Rect start = resting;
    switch (animType) {
    case kAnimFromAbove:
        start.origin.y = container.origin.y - panel.height;
        break;
    case kAnimFromBelow:
        start.origin.y = container.size.height + panel.height;
        break;
    case kAnimFromRight:
        start.origin.x = container.size.width + panel.width;
        break;
    // With no animation type, or an unknown one, the panel starts where it rests and the later
    // slide moves nothing.
    default:
        break;
    }
    return start;
}

std::shared_ptr<XPromoBrowser> XPromoBrowser::initWithPositionType(
    unsigned positionType, unsigned animType, const std::shared_ptr<View>& containerView, Rect containerFrame,
    CGMargin miniMargin, Size miniBGSize, bool ninePatch, Size miniSize, CGPad miniBPadding, bool ribbon,
    Size bigBGSize, AffineTransform holdForSecsTransform) {
    // The object must already belong to a shared_ptr before setUp runs, because setUp calls
    // shared_from_this(). This is why the work is not done in the constructor.
    auto browser = std::make_shared<XPromoBrowser>();
    WT_ASSERT_ON_SEQUENCE(browser->sequence_, "XPromoBrowser");
    browser->miniBMargin_ = miniMargin;
    browser->miniBBGSize_ = miniBGSize;
    browser->miniBBG9Patch_ = ninePatch;
    browser->miniBSize_ = miniSize;
    browser->miniBPadding_ = miniBPadding;
    browser->showRibbon_ = ribbon;
    browser->bigBSize_ = bigBGSize;
    browser->holdForSecsTransform_ = holdForSecsTransform;
    // Has to come after the assignments above: the layout reads these sizes, the padding and the
    // flags while it creates the views.
    browser->setUp(positionType, animType, containerView, containerFrame);
    return browser;
}

void XPromoBrowser::setUp(unsigned positionType, unsigned animType,
                          const std::shared_ptr<View>& containerView, Rect containerFrame) {
    miniFrameF_ = restingFrame(positionType, containerFrame, miniBBGSize_, miniBMargin_);
    miniFrameI_ = startFrame(animType, miniFrameF_, containerFrame, miniBBGSize_);
    setFrame(miniFrameI_);
    setBackgroundColor(Color::clear());
    containerView_ = containerView;
    // Must be set before initializeBrowsers(), which centres the large page by this frame.
    containerViewFrame_ = containerFrame;
    initializeBrowsers();
    if (containerView)
        containerView->addSubview(shared_from_this());

    // The hint and the close button are children of the container, not of the panel, so their
    // frames are in container coordinates and they do not move with the panel. Being added after
    // it, they also lie above it.
    holdSecondsImageView_ = std::make_shared<ImageView>(holdHintImage());
    const Size hint = holdSecondsImageView_->image() ? holdSecondsImageView_->image()->size() : Size{};
    // Places the hint 20 to the left of the resting panel and 10 below its vertical middle. For a
    // panel at (814, 20) of height 100 and a hint of 120 by 40, that is x = 814 - 120 - 20 = 674
    // and y = 20 + 50 - 20 + 10 = 60.
    holdSecondsImageView_->setFrame(
        {miniFrameF_.origin.x - hint.width - 20,
         miniFrameF_.origin.y + miniFrameF_.size.height / 2 - hint.height / 2 + 10, hint.width, hint.height});
    holdSecondsImageView_->setTransform(holdForSecsTransform_);
    holdSecondsImageView_->setAccessibilityIdentifier("xpromoHoldHint");
    if (containerView)
        containerView->addSubview(holdSecondsImageView_);
    holdSecondsImageView_->setHidden(true);

    const double w = containerFrame.size.width, h = containerFrame.size.height;
    auto closeImage = Image::named("XPromoCloseButton");
    const Size close = closeImage ? closeImage->size() : Size{};
    // Sits 15 inside the top right corner of the large background. With a 1024 by 768 container,
    // an 800 by 600 page and a 40 by 40 picture: x = 512 + 400 - 40 - 15 = 857, y = 384 - 300 + 15
    // = 99.
    bigCloseButton_ =
        std::make_shared<Button>(Rect{w / 2 + bigBSize_.width / 2 - close.width - 15,
                                      h / 2 - bigBSize_.height / 2 + 15, close.width, close.height});
    bigCloseButton_->setImage(closeImage, platform::ui::kStateNormal);
    // The panel owns the button, so a strong pointer captured here would form a cycle and the
    // destructor would never run.
    bigCloseButton_->addAction(platform::ui::ControlEvent::TouchUpInside,
                               [weak = weakSelf()](platform::ui::Control& sender) {
                                   auto self = weak.lock();
                                   if (!self)
                                       return;
                                   WT_ASSERT_ON_SEQUENCE(self->sequence_, "XPromoBrowser");
                                   self->closeFullBrowser(&sender);
                               });
    bigCloseButton_->setAccessibilityIdentifier("xpromoClose");
    bigCloseButton_->setHidden(true);
    if (containerView)
        containerView->addSubview(bigCloseButton_);
}

// No shared owner is left at this point, so cleanup() must not call weakSelf(): shared_from_this()
// would throw. The sequence check in cleanup() also means the last reference has to be dropped on
// the panel's own sequence.
XPromoBrowser::~XPromoBrowser() {
    cleanup();
}

// shared_from_this() yields the base type, hence the cast. Callbacks that may outlive the panel
// capture this weak pointer and lock it before touching any member.
std::weak_ptr<XPromoBrowser> XPromoBrowser::weakSelf() {
    return std::static_pointer_cast<XPromoBrowser>(shared_from_this());
}

// Later subviews cover earlier ones, so the small container stacks background, page and ribbon in
// that order. The large views are direct children of the panel and stay hidden until
// openFullBrowser().
void XPromoBrowser::initializeBrowsers() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
    const double w = containerViewFrame_.size.width, h = containerViewFrame_.size.height;
    auto delegate = std::static_pointer_cast<XPromoBrowser>(shared_from_this());

    miniBrowserContainer_ = std::make_shared<View>(Rect{0, 0, miniBSize_.width, miniBSize_.height});
    miniBrowserContainer_->setBackgroundColor(Color::clear());
    addSubview(miniBrowserContainer_);

    if (miniBBG9Patch_) {
        miniBackgroundUpImage_ = stretchable("XPromoBG9Patch");
        miniBackgroundDownImage_ = stretchable("XPromoBGDark9Patch");
        miniBackground_ = std::make_shared<ImageView>(miniBackgroundUpImage_);
        miniBackground_->setFrame({0, 0, miniBBGSize_.width, miniBBGSize_.height});
    } else {
        miniBackgroundUpImage_ = Image::named("XPromoBG");
        miniBackgroundDownImage_ = Image::named("XPromoBGDark");
        miniBackground_ = std::make_shared<ImageView>(miniBackgroundUpImage_);
        const Size natural = miniBackgroundUpImage_ ? miniBackgroundUpImage_->size() : Size{};
        miniBackground_->setFrame({0, 0, natural.width, natural.height});
    }
    miniBrowserContainer_->addSubview(miniBackground_);

    // Centred across the background and then shifted by the left padding, while the top is the
    // padding alone. A background 200 wide, a page 180 wide and a left padding of 5 give x = 5 +
    // 10 = 15.
    miniBrowser_ =
        std::make_shared<WebView>(Rect{miniBPadding_.left + (miniBBGSize_.width - miniBSize_.width) / 2,
                                       miniBPadding_.top, miniBSize_.width, miniBSize_.height});
    miniBrowser_->setDelegate(delegate);
    // Touches must reach the panel's own handlers to be timed as a hold; an interactive web view
    // would take them for itself.
    miniBrowser_->setUserInteractionEnabled(false);
    miniBrowser_->setOpaque(false);
    miniBrowser_->setBackgroundColor(Color::clear());
    miniBrowser_->setAccessibilityIdentifier("xpromoMiniBrowser");
    miniBrowserContainer_->addSubview(miniBrowser_);

    if (showRibbon_) {
        miniRibbon_ = std::make_shared<ImageView>(Image::named("XPromoRibbon"));
        const Size ribbon = miniRibbon_->image() ? miniRibbon_->image()->size() : Size{};
        miniRibbon_->setFrame({0, 0, ribbon.width, ribbon.height});
        miniBrowserContainer_->addSubview(miniRibbon_);
    }

    bigBrowserBg_ = std::make_shared<ImageView>(stretchable("XPromoBigBrowserBG9Patch"));
    // These coordinates assume a panel that covers the container from (0, 0), which holds once
    // openFullBrowser() has enlarged it.
    bigBrowserBg_->setFrame(
        {w / 2 - bigBSize_.width / 2, h / 2 - bigBSize_.height / 2, bigBSize_.width, bigBSize_.height});
    bigBrowserBg_->setHidden(true);
    addSubview(bigBrowserBg_);

    // Inset by 15 on each side so the background shows as a border: an 800 by 600 background
    // leaves a page of 770 by 570.
    bigBrowser_ =
        std::make_shared<WebView>(Rect{w / 2 - bigBSize_.width / 2 + 15, h / 2 - bigBSize_.height / 2 + 15,
                                       bigBSize_.width - 30, bigBSize_.height - 30});
    bigBrowser_->setDelegate(delegate);
    bigBrowser_->setHidden(true);
    bigBrowser_->setOpaque(false);
    bigBrowser_->setBackgroundColor(Color::clear());
    bigBrowser_->setAccessibilityIdentifier("xpromoBigBrowser");
    addSubview(bigBrowser_);
}

// Only starts the load; the panel moves into place later, from didFinishLoad(). After cleanup()
// there is no small web view, so the address is just stored.
void XPromoBrowser::setStringURL(const std::string& url) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
    stringURL_ = url;
    platform::Log::writeFormat("xpromo loading url: %s", url.c_str());
    if (miniBrowser_)
        miniBrowser_->loadRequest(platform::URLRequest(url));
}

// Asked for both web views. Returning false cancels the load, so the page that held the store link
// stays on display.
bool XPromoBrowser::shouldStartLoad(WebView&, const platform::URLRequest& request,
                                    platform::ui::WebNavigationType) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
    if (auto store = MakerWebPages::storeApplicationURL(request.url())) {
        platform::ui::Application::shared().openURL(*store);
        return false;
    }
    return true;
}

void XPromoBrowser::didFinishLoad(WebView& webView) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
    if (&webView != miniBrowser_.get())
        return; // a loaded large page changes nothing
    const std::string href = webView.stringByEvaluatingJavaScript(kApplinkScript);
    // Without an address for a large page there is nothing to open, so the panel stays where it
    // is.
    if (href.empty())
        return;
    // The large page's address may be written relative to the small page.
    std::optional<platform::URL> url;
    // Resolves against the address of the loaded page: "big.html" named by a page in folder
    // "promo" becomes "big.html" in that same folder. If the page's own address does not parse,
    // url stays empty and the panel does not slide in.
    if (auto page = platform::URL::parse(webView.request().url()))
        url = platform::URL::parse(href, *page);
    if (!url) {
        platform::Log::writeFormat("xpromo: the large page's address is no URL: %s", href.c_str());
        return;
    }
    bigURLRequest_ = platform::URLRequest(url->absoluteString());
    // Undoes the hiding done by an earlier failed load, so a later successful one brings the panel
    // back.
    if (miniBrowserContainer_)
        miniBrowserContainer_->setHidden(false);
    auto weak = weakSelf();
    View::animate(kSlideInSeconds, [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, "XPromoBrowser");
        self->setFrame(self->miniFrameF_);
    });
}

// Does not tell the two web views apart. Hiding the small container also turns off the hold, since
// touchesBegan() passes touches on while it is hidden.
void XPromoBrowser::didFailLoad(WebView&, const platform::ErrorPtr&) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
    if (miniBrowserContainer_)
        miniBrowserContainer_->setHidden(true);
    platform::Log::write("loading xpromotion failed!");
}

// While the small container is visible, a touch darkens the background and starts the hold;
// otherwise it goes to the base view.
void XPromoBrowser::touchesBegan(const platform::ui::TouchSet& touches, const platform::ui::Event& event) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
    if (!miniBrowserContainer_ || miniBrowserContainer_->isHidden()) {
        View::touchesBegan(touches, event);
        return;
    }
    if (miniBackground_)
        miniBackground_->setImage(miniBackgroundDownImage_);
    // Ends any earlier hold, so a second touch counts its full time from the start and only one
    // timer can open the page.
    stopTimer();
    timer_ = platform::Timer::scheduled(kHoldSeconds, false, [weak = weakSelf()](platform::Timer&) {
        auto self = weak.lock();
        if (!self)
            return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, "XPromoBrowser");
        self->onHoldFire();
    });
    // Skipped while the hint is already showing, so repeated touches do not queue further hide
    // calls.
    if (holdSecondsImageView_ && holdSecondsImageView_->isHidden())
        showHintForAWhile();
}

// The caller must make sure the hint view exists. The delayed block holds it weakly, so after
// cleanup() it neither keeps the view alive nor does anything.
void XPromoBrowser::showHintForAWhile() {
    holdSecondsImageView_->setHidden(false);
    session::afterDelayOnMainThread(kHintSeconds, [hint = std::weak_ptr<ImageView>(holdSecondsImageView_)] {
        if (auto view = hint.lock())
            view->setHidden(true);
    });
}

void XPromoBrowser::touchesEnded(const platform::ui::TouchSet& touches, const platform::ui::Event& event) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
    // Released at the instant the hold reaches its length (the timer due but
    // not yet run): the hold was long enough, and the release passes on as
    // after any hold that opened the page.
    if (timer_ && timer_->isValid() && timer_->fireDate() <= platform::deadlineNow())
        onHoldFire();
    // Must follow the check above, which needs the timer's fire date. If that check opened the
    // page, the small container is now hidden and the release goes to the base view below.
    stopTimer();
    if (!miniBrowserContainer_ || miniBrowserContainer_->isHidden())
        View::touchesEnded(touches, event);
    else if (miniBackground_)
        miniBackground_->setImage(miniBackgroundUpImage_);
}

// Unlike touchesEnded(), a cancelled touch never opens the page, even when the timer is already
// due.
void XPromoBrowser::touchesCancelled(const platform::ui::TouchSet& touches,
                                     const platform::ui::Event& event) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
    stopTimer();
    if (!miniBrowserContainer_ || miniBrowserContainer_->isHidden())
        View::touchesCancelled(touches, event);
    else if (miniBackground_)
        miniBackground_->setImage(miniBackgroundUpImage_);
}

// Reached from the timer or from touchesEnded(). Dropping the timer first keeps the release that
// follows from opening the page a second time.
void XPromoBrowser::onHoldFire() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
    stopTimer();
    openFullBrowser();
    // The load starts while the opening animation runs, so the page has a head start before its
    // view is revealed.
    if (bigBrowser_)
        bigBrowser_->loadRequest(bigURLRequest_);
    if (miniBackground_)
        miniBackground_->setImage(miniBackgroundUpImage_);
}

void XPromoBrowser::stopTimer() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
    if (timer_)
        timer_->invalidate();
    timer_.reset();
}

// Enlarges the panel at once and animates only the dimming and the growth of the background, from
// a tenth of its size to full. The web view and the close button appear when that ends.
void XPromoBrowser::openFullBrowser() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
    isBigOpen_ = true;
    if (miniBrowserContainer_)
        miniBrowserContainer_->setHidden(true);
    if (holdSecondsImageView_)
        holdSecondsImageView_->setHidden(true);
    setFrame({0, 0, containerViewFrame_.size.width, containerViewFrame_.size.height});
    if (bigBrowserBg_) {
        bigBrowserBg_->setTransform(AffineTransform::scale(0.1));
        bigBrowserBg_->setHidden(false);
    }
    auto weak = weakSelf();
    View::animate(
        kOpenSeconds,
        [weak] {
            auto self = weak.lock();
            if (!self)
                return;
            WT_ASSERT_ON_SEQUENCE(self->sequence_, "XPromoBrowser");
            self->setBackgroundColor(Color::rgba(0, 0, 0, 0.8));
            if (self->bigBrowserBg_)
                self->bigBrowserBg_->setTransform(AffineTransform::identity());
        },
        [weak](bool) {
            auto self = weak.lock();
            if (!self)
                return;
            WT_ASSERT_ON_SEQUENCE(self->sequence_, "XPromoBrowser");
            // Closed again while it opened: the large page stays away.
            if (!self->isBigOpen_)
                return;
            if (self->bigCloseButton_)
                self->bigCloseButton_->setHidden(false);
            if (self->bigBrowser_)
                self->bigBrowser_->setHidden(false);
        });
}

// Returns to the resting state without animation. Clearing isBigOpen_ keeps an opening animation
// that is still running from revealing the large page, and showing the small container makes holds
// count again.
void XPromoBrowser::closeFullBrowser(View*) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
    isBigOpen_ = false;
    if (bigCloseButton_)
        bigCloseButton_->setHidden(true);
    setFrame(miniFrameF_);
    setBackgroundColor(Color::clear());
    if (bigBrowser_)
        bigBrowser_->setHidden(true);
    if (bigBrowserBg_)
        bigBrowserBg_->setHidden(true);
    if (miniBrowserContainer_)
        miniBrowserContainer_->setHidden(false);
}

// May run more than once, as it does when called explicitly and then by the destructor: each
// member is checked for null and reset after use.
void XPromoBrowser::cleanup() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
    // A hold still running would open the large page of a panel that is gone.
    stopTimer();
    takeAway(miniBackground_);
    takeAway(miniRibbon_);
    // Iterates over the addresses of the members so that takeAway() resets the members themselves
    // and not copies. The delegate is detached before the load is stopped, so stopping cannot call
    // back into the panel.
    for (auto* browser : {&miniBrowser_, &bigBrowser_}) {
        if (!*browser)
            continue;
        (*browser)->setDelegate({});
        (*browser)->stopLoading();
        takeAway(*browser);
    }
    takeAway(bigBrowserBg_);
    takeAway(holdSecondsImageView_);
    if (bigCloseButton_)
        bigCloseButton_->removeAllActions();
    takeAway(bigCloseButton_);
    takeAway(miniBrowserContainer_);
    removeFromSuperview();
    containerView_.reset();
}

} // namespace screens
