/*
 * Shows one process-wide overlay: a box with a spinner, a progress ring or a picture, and text
 * below it. The static functions assert the main thread, fetch the shared instance and either
 * store a setting or forward to an instance method. Showing nests the views (window, overlay
 * control, this view, box), fills in the content, lets updatePosition size the box and positionHUD
 * place it, then fades it in. Dismissing fades it out and tears down the overlay, box and spinner,
 * which the lazy accessors rebuild from the current settings at the next show. The fields
 * progress_ and maskType_ must be set before the layout and drawing code that reads them.
 */
#include "hud/OVProgressHUD.h"

#include "hud/OVIndefiniteAnimatedView.h"
#include "hud/OVProgressHUDImages.h"
#include "platform/foundation/Utf16.h"
#include "platform/runloop/SequenceAffinity.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Transaction.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace platform::ui;
using platform::Value;

// The appear and disappear notifications are posted without an object and carry the status text in
// their user info, if there is any. The two touch notifications carry the touch event as their
// object instead.
const char* const OVProgressHUDWillAppearNotification = "OVProgressHUDWillAppearNotification";
const char* const OVProgressHUDDidAppearNotification = "OVProgressHUDDidAppearNotification";
const char* const OVProgressHUDWillDisappearNotification = "OVProgressHUDWillDisappearNotification";
const char* const OVProgressHUDDidDisappearNotification = "OVProgressHUDDidDisappearNotification";
const char* const OVProgressHUDDidReceiveTouchEventNotification = "OVProgressHUDDidReceiveTouchEventNotification";
const char* const OVProgressHUDDidTouchDownInsideNotification = "OVProgressHUDDidTouchDownInsideNotification";
const char* const OVProgressHUDStatusUserInfoKey = "OVProgressHUDStatusUserInfoKey";

namespace {

constexpr double kAnimationDuration = 0.15;
constexpr double kAppearScale = 1.3;
// Equal to the radius the spinner gets when there is text, so ring and spinner have the same size
// there.
constexpr double kRingRadius = 18;
constexpr double kImageSide = 28;
// The keyboard's own animation, when a notification does not say.
constexpr double kDefaultKeyboardAnimationDuration = 0.25;

// The process-wide settings (written by the instance's first initialisation).
struct Settings {
    Color backgroundColor;
    Color foregroundColor;
    Font font;
    double ringThickness = 2;
    ImagePtr infoImage, successImage, errorImage;
    OVProgressHUDMaskType defaultMaskType = OVProgressHUDMaskType::None;
    // Held weakly, so storing a view here does not keep it alive.
    std::weak_ptr<View> viewForExtension;
};
// Built on the first call, so it does not depend on the initialisation order of other statics.
Settings& settings() {
    static Settings value;
    return value;
}

// Kept as a shared pointer because showing hands the instance itself to addSubview.
std::shared_ptr<OVProgressHUD>& instancePointer() {
    static std::shared_ptr<OVProgressHUD> instance;
    return instance;
}

} // namespace

// The overlay control: touches reach the overlay with their event before the control handles them.
class OVProgressHUDOverlay : public Control {
public:
    explicit OVProgressHUDOverlay(OVProgressHUD& hud) : Control(Screen::bounds()), hud_(hud) {}
    std::string className() const override { return "OVProgressHUDOverlay"; }
    void touchesBegan(const TouchSet& touches, const Event& event) override {
        hud_.overlayDidReceiveTouchEvent(event);
        Control::touchesBegan(touches, event);
    }

private:
    // The HUD owns this overlay through overlayView_, hence a plain reference back and not a
    // second owner.
    OVProgressHUD& hud_;
};

// --- class operations ---------------------------------------------------------------

OVProgressHUD& OVProgressHUD::sharedView() {
    WT_ASSERT_ON_MAIN_THREAD("OVProgressHUD");
    auto& instance = instancePointer();
    // The constructor runs applyDefaults, so creating the instance overwrites whatever the
    // settings held before.
    if (!instance) instance = std::make_shared<OVProgressHUD>(Screen::bounds());
    return *instance;
}

OVProgressHUD::OVProgressHUD(const Rect& frame) : View(frame) {
    // The view covers the screen, so it takes no touches itself and leaves them to the overlay
    // control around it.
    setUserInteractionEnabled(false);
    // Qualified, because the static setBackgroundColor of this class hides the inherited one and
    // would colour the box.
    View::setBackgroundColor(Color::clear());
    // Alpha 0 is the hidden state; isVisible looks for exactly 1.
    setAlpha(0);
    activityCount_ = 0;
    applyDefaults();
}

// The observers capture this instance, so they must be gone before it is.
OVProgressHUD::~OVProgressHUD() { unregisterNotifications(); }

void OVProgressHUD::applyDefaults() {
    // This platform has text styles and template pictures: the light look.
    auto& s = settings();
    s.backgroundColor = Color::whiteColor();
    s.foregroundColor = Color::black();
    s.font = Font::system(15); // the subheadline text style
    s.ringThickness = 2;
    s.infoImage = OVProgressHUDImages::named("info");
    s.successImage = OVProgressHUDImages::named("success");
    s.errorImage = OVProgressHUDImages::named("error");
    // Template rendering lets showImageInstance colour these pictures with the foreground colour.
    // A picture that was not found stays null.
    for (ImagePtr* image : {&s.infoImage, &s.successImage, &s.errorImage}) {
        if (*image) *image = (*image)->withRenderingMode(Image::RenderingMode::AlwaysTemplate);
    }
    s.defaultMaskType = MaskType::None;
    s.viewForExtension.reset();
}

// Brings the existing instance back to its initial state without replacing it, so references to it
// stay valid. The timer and the observers go first, so that neither can act on a half-reset
// instance.
void OVProgressHUD::resetForTesting() {
    WT_ASSERT_ON_MAIN_THREAD("OVProgressHUD");
    auto& hud = sharedView();
    hud.setFadeOutTimer(nullptr);
    hud.unregisterNotifications();
    hud.cancelRingLayerAnimation();
    for (const auto& view : {hud.hudView_, std::static_pointer_cast<View>(hud.overlayView_),
                             std::static_pointer_cast<View>(hud.indefiniteAnimatedView_)}) {
        if (view) view->removeFromSuperview();
    }
    hud.hudView_.reset();
    hud.overlayView_.reset();
    hud.indefiniteAnimatedView_.reset();
    hud.stringLabel_.reset();
    hud.imageView_.reset();
    hud.layer().removeAllAnimations();
    hud.setAlpha(0);
    hud.activityCount_ = 0;
    // -1 stands for no progress value: updatePosition then makes no ring layers.
    hud.progress_ = -1;
    hud.offsetFromCenter_ = {0, 0};
    hud.keyboardHeight_ = 0;
    hud.maskType_ = MaskType::None;
    hud.accessibilityElement_ = nullptr;
    hud.accessibilityLabel_.clear();
    hud.applyDefaults();
}

void OVProgressHUD::setStatus(const Status& status) {
    WT_ASSERT_ON_MAIN_THREAD("OVProgressHUD");
    sharedView().setStatusText(status);
}

void OVProgressHUD::setBackgroundColor(Color color) {
    WT_ASSERT_ON_MAIN_THREAD("OVProgressHUD");
    auto& hud = sharedView();
    // Colours the box at once, creating it if needed. The setting below is kept as well, because a
    // dismissal discards the box and the next one takes its colour from there.
    hud.hudView().setBackgroundColor(color);
    settings().backgroundColor = color;
}

void OVProgressHUD::setForegroundColor(Color color) {
    WT_ASSERT_ON_MAIN_THREAD("OVProgressHUD");
    // Called for its side effect: the first instance writes the defaults, so creating it later
    // would overwrite the colour stored below. The other setters do the same for the same reason.
    sharedView();
    settings().foregroundColor = color;
}

void OVProgressHUD::setFont(const Font& font) {
    WT_ASSERT_ON_MAIN_THREAD("OVProgressHUD");
    sharedView();
    // Reaches the label the next time stringLabel() is called, which every layout does.
    settings().font = font;
}

void OVProgressHUD::setRingThickness(double thickness) {
    WT_ASSERT_ON_MAIN_THREAD("OVProgressHUD");
    sharedView();
    // The spinner takes this on its next access, but a ring reads it only when created, so an
    // existing ring keeps its width until it is dropped and rebuilt.
    settings().ringThickness = thickness;
}

void OVProgressHUD::setInfoImage(ImagePtr image) {
    WT_ASSERT_ON_MAIN_THREAD("OVProgressHUD");
    sharedView();
    // Stored as given: unlike the default pictures it is not switched to template rendering here.
    settings().infoImage = std::move(image);
}

void OVProgressHUD::setSuccessImage(ImagePtr image) {
    WT_ASSERT_ON_MAIN_THREAD("OVProgressHUD");
    sharedView();
    settings().successImage = std::move(image);
}

void OVProgressHUD::setErrorImage(ImagePtr image) {
    WT_ASSERT_ON_MAIN_THREAD("OVProgressHUD");
    sharedView();
    settings().errorImage = std::move(image);
}

void OVProgressHUD::setDefaultMaskType(MaskType maskType) {
    WT_ASSERT_ON_MAIN_THREAD("OVProgressHUD");
    sharedView();
    settings().defaultMaskType = maskType;
}

void OVProgressHUD::setViewForExtension(std::weak_ptr<View> view) {
    WT_ASSERT_ON_MAIN_THREAD("OVProgressHUD");
    sharedView();
    settings().viewForExtension = std::move(view);
}

OVProgressHUD::MaskType OVProgressHUD::defaultMaskType() {
    WT_ASSERT_ON_MAIN_THREAD("OVProgressHUD");
    sharedView();
    return settings().defaultMaskType;
}

void OVProgressHUD::showProgress(float progress, const Status& status, MaskType maskType) {
    WT_ASSERT_ON_MAIN_THREAD("OVProgressHUD");
    sharedView().showProgressInstance(progress, status, maskType);
}

void OVProgressHUD::showInfoWithStatus(const Status& status, MaskType maskType) {
    WT_ASSERT_ON_MAIN_THREAD("OVProgressHUD");
    sharedView(); // the settings are written by the first instance
    showImage(settings().infoImage, status, maskType);
}
void OVProgressHUD::showSuccessWithStatus(const Status& status, MaskType maskType) {
    WT_ASSERT_ON_MAIN_THREAD("OVProgressHUD");
    sharedView(); // the settings are written by the first instance
    showImage(settings().successImage, status, maskType);
}
void OVProgressHUD::showErrorWithStatus(const Status& status, MaskType maskType) {
    WT_ASSERT_ON_MAIN_THREAD("OVProgressHUD");
    sharedView();
    showImage(settings().errorImage, status, maskType);
}

void OVProgressHUD::showImage(ImagePtr image, const Status& status, MaskType maskType) {
    WT_ASSERT_ON_MAIN_THREAD("OVProgressHUD");
    sharedView().showImageInstance(std::move(image), status, displayDurationForString(status), maskType);
}

// Balances the shows that were counted in activityCount_: after two spinner shows the first call
// leaves 1 and the box stays, the second reaches 0 and dismisses. At 0 the count goes no lower and
// the dismissal still runs.
void OVProgressHUD::popActivity() {
    WT_ASSERT_ON_MAIN_THREAD("OVProgressHUD");
    auto& hud = sharedView();
    if (hud.activityCount_ > 0) --hud.activityCount_;
    if (hud.activityCount_ == 0) hud.dismissInstance();
}

void OVProgressHUD::dismiss() {
    WT_ASSERT_ON_MAIN_THREAD("OVProgressHUD");
    if (isVisible()) sharedView().dismissInstance();
}

void OVProgressHUD::setOffsetFromCenter(Size offset) {
    WT_ASSERT_ON_MAIN_THREAD("OVProgressHUD");
    sharedView().offsetFromCenter_ = offset;
}

bool OVProgressHUD::isVisible() {
    WT_ASSERT_ON_MAIN_THREAD("OVProgressHUD");
    // Reads this view's own alpha, not that of the box, which may still be fading in when
    // isClear() holds.
    return sharedView().alpha() == 1;
}

// Half a second plus 0.06 s per UTF-16 unit, at most 5 s: "Done" gives 4 * 0.06 + 0.5 = 0.74 s,
// and the limit is reached at 75 units. No status counts as length 0.
double OVProgressHUD::displayDurationForString(const Status& status) {
    const double length = status ? double(platform::utf16Length(*status)) : 0;
    return std::min(length * 0.06 + 0.5, 5.0);
}

// --- lazy parts ---------------------------------------------------------------------

Control& OVProgressHUD::overlayView() {
    // A dismissal resets the pointer, so each later show gets a fresh overlay sized to the screen
    // at that time.
    if (!overlayView_) {
        overlayView_ = std::make_shared<OVProgressHUDOverlay>(*this);
        overlayView_->setBackgroundColor(Color::clear());
    }
    return *overlayView_;
}

// Creates and attaches the box on demand. Code that must not bring it back, such as the end of a
// dismissal or the touch handling, tests hudView_ directly instead.
View& OVProgressHUD::hudView() {
    if (!hudView_) {
        hudView_ = std::make_shared<View>();
        hudView_->setBackgroundColor(settings().backgroundColor);
        hudView_->layer().setCornerRadius(14);
        hudView_->layer().setMasksToBounds(true);
        // Motion effects need a tilt sensor; there is none here.
    }
    if (!hudView_->superview()) addSubview(hudView_);
    return *hudView_;
}

Label& OVProgressHUD::stringLabel() {
    if (!stringLabel_) {
        stringLabel_ = std::make_shared<Label>();
        stringLabel_->setBackgroundColor(Color::clear());
        stringLabel_->setTextAlignment(TextAlignment::Center);
        // Zero means no limit on the number of lines; updatePosition bounds the text by its
        // height.
        stringLabel_->setNumberOfLines(0);
    }
    // A dismissal keeps the label but drops the box, so the label may have to join a new one.
    if (!stringLabel_->superview()) hudView().addSubview(stringLabel_);
    stringLabel_->setTextColor(settings().foregroundColor);
    stringLabel_->setFont(settings().font);
    return *stringLabel_;
}

ImageView& OVProgressHUD::imageView() {
    if (!imageView_) imageView_ = std::make_shared<ImageView>(Rect(0, 0, kImageSide, kImageSide));
    if (!imageView_->superview()) hudView().addSubview(imageView_);
    return *imageView_;
}

// Brings the spinner up to date with the settings on each call but does not attach it;
// showProgressInstance adds it to the box.
OVIndefiniteAnimatedView& OVProgressHUD::indefiniteAnimatedView() {
    if (!indefiniteAnimatedView_) indefiniteAnimatedView_ = std::make_shared<OVIndefiniteAnimatedView>();
    auto& spinner = *indefiniteAnimatedView_;
    spinner.setStrokeThickness(settings().ringThickness);
    spinner.setStrokeColor(settings().foregroundColor);
    // Smaller above text, larger when alone in the box. With the default thickness 2 the view
    // becomes 2 * (18 + 1 + 5) = 48 or 2 * (24 + 1 + 5) = 60 points square.
    spinner.setRadius(stringLabel_ && !stringLabel_->text().empty() ? 18 : 24);
    spinner.sizeToFit();
    return spinner;
}

ShapeLayer& OVProgressHUD::ringLayer() {
    if (!ringLayer_) {
        // Only a starting place, in the coordinates of the box's parent; updatePosition moves the
        // ring to its place inside the box.
        const Point center = hudView().center();
        ringLayer_ = createRingLayer(center, kRingRadius, settings().ringThickness, settings().foregroundColor);
        hudView().layer().addSublayer(ringLayer_);
    }
    return *ringLayer_;
}

ShapeLayer& OVProgressHUD::backgroundRingLayer() {
    if (!backgroundRingLayer_) {
        const Point center = hudView().center();
        backgroundRingLayer_ = createRingLayer(center, kRingRadius, settings().ringThickness, settings().foregroundColor.withAlpha(0.1));
        // The faint track is always a full circle; only the ring of ringLayer() follows the
        // progress.
        backgroundRingLayer_->setStrokeEnd(1);
        hudView().layer().addSublayer(backgroundRingLayer_);
    }
    return *backgroundRingLayer_;
}

std::shared_ptr<ShapeLayer> OVProgressHUD::createRingLayer(Point center, double radius, double lineWidth, Color color) {
    constexpr double pi = std::numbers::pi;
    auto ring = ShapeLayer::make();
    ring->setContentsScale(Screen::scale());
    ring->setFrame({center.x - radius, center.y - radius, 2 * radius, 2 * radius});
    ring->setFillColor(Color::clear());
    ring->setStrokeColor(color);
    ring->setLineWidth(lineWidth);
    ring->setLineCap(LineCap::Round);
    ring->setLineJoin(LineJoin::Bevel);
    // One full turn from the top, in the layer's own coordinates, so the stroke end is the
    // progress itself: 0.25 draws the quarter from twelve to three o'clock.
    ring->setPath(Path::arc({radius, radius}, radius, -pi / 2, 3 * pi / 2, true));
    return ring;
}

// Drops both rings, so the next progress show builds them with the current settings. It works on
// the stored pointers, as the accessors would create what is to be removed, and without actions,
// so that the stroke does not run back visibly.
void OVProgressHUD::cancelRingLayerAnimation() {
    Transaction::withoutActions([&] {
        if (hudView_) hudView_->layer().removeAllAnimations();
        if (ringLayer_) ringLayer_->setStrokeEnd(0);
        for (auto* ring : {&ringLayer_, &backgroundRingLayer_}) {
            if (*ring) (*ring)->removeFromSuperlayer();
            ring->reset();
        }
    });
}

// --- layout -------------------------------------------------------------------------

void OVProgressHUD::setStatusText(const Status& status) {
    // No status becomes an empty text, which the layout treats as having no text at all.
    stringLabel().setText(status.value_or(""));
    updatePosition();
}

// Sizes the box for its text and places the label, picture, spinner and rings in it. It must run
// after the text, progress_ and the picture's hidden state have been set, since it derives the
// layout from them.
void OVProgressHUD::updatePosition() {
    auto& box = hudView();
    auto& label = stringLabel();
    const bool hasText = !label.text().empty();
    // A hidden image view counts as used: showProgressInstance hides it before the layout, and
    // that is how the spinner gets its room above the text.
    const bool imageUsed = (imageView_ && imageView_->image()) || (imageView_ && imageView_->isHidden());
    const bool progressUsed = progress_ != -1 && progress_ >= 0;

    double boxWidth = 100, boxHeight = 100;
    Rect labelFrame;
    if (hasText) {
        const Size measured = measureText(label.text(), label.font(), 200);
        // Taller text is cut at 300 points, which bounds the height of the box.
        const double textHeight = std::ceil(std::min(measured.height, 300.0));
        // Rounded up to an even number, so that half the box width is whole: 133 gives 2 * 67 =
        // 134, a box of 158 and a centre at 79. Narrow text still gets 100.
        const double width = measured.width > 100 ? 2 * std::ceil(std::min(measured.width, 200.0) / 2) : 100;
        // With a picture the text starts at 68 and leaves 12 below, 80 in all; without one it has
        // 9 above and 11 below, 20 in all.
        boxHeight = (imageUsed || progressUsed) ? textHeight + 80 : textHeight + 20;
        const double top = (imageUsed || progressUsed) ? 68 : 9;
        boxWidth = width + 24;
        // In a box at most 100 high the label spans the full width, in a higher one it is inset by
        // 12 on both sides; its centre is the same either way. With a picture, text 18 high gives
        // 98 and the full width, 36 gives 116 and the inset.
        labelFrame = boxHeight > 100 ? Rect(12, top, width, textHeight) : Rect(0, top, width + 24, textHeight);
    }
    box.setBounds({0, 0, boxWidth, boxHeight});
    const Point top = {boxWidth / 2, 36};
    const Point middle = {boxWidth / 2, boxHeight / 2};
    imageView().setCenter(hasText ? top : middle);
    label.setHidden(false);
    label.setFrame(labelFrame);

    Transaction::withoutActions([&] {
        // The spinner and rings sit in the box's coordinates.
        const Point place = hasText ? top : middle;
        auto& spinner = indefiniteAnimatedView();
        spinner.setRadius(hasText ? 18 : 24);
        spinner.sizeToFit();
        spinner.setCenter(place);
        // The ring accessors create their layers, so they may be called only when there is
        // progress to show.
        if (progress_ != -1) {
            ringLayer().setPosition(place);
            backgroundRingLayer().setPosition(place);
        }
    });
}

// Centres the box in the free part of the screen. Without a notification it uses the keyboard
// height remembered from the last one; a keyboard notification updates that height, and hiding
// sets it to 0.
void OVProgressHUD::positionHUD(const platform::Notification* notification) {
    setFrame(Screen::bounds());
    double keyboardHeight = keyboardHeight_;
    double duration = 0;
    if (notification) {
        const Value& info = notification->userInfo;
        const Value frame = info[Application::kKeyboardFrameEndKey];
        const Value given = info["KeyboardAnimationDuration"];
        duration = given.isNumber() ? given.doubleValue() : kDefaultKeyboardAnimationDuration;
        // The screen follows the orientation here, so the frame's height is the keyboard's.
        keyboardHeight = notification->name == Application::kKeyboardWillShowNotification && frame.isArray() && frame.count() == 4
                             ? std::max(0.0, frame.at(3).doubleValue())
                             : 0;
        // Remembered for later calls without a notification and for the centre of the gradient in
        // draw.
        keyboardHeight_ = keyboardHeight;
    }
    const Rect bounds = this->bounds();
    const double statusBarHeight = Application::shared().safeAreaInsets().top;
    const double available = bounds.height() + (keyboardHeight > 0 ? 2 * statusBarHeight : 0);
    // Slightly above the middle of the free height. On a screen 810 high this is floor(364.5) =
    // 364; with a keyboard of 300 and a top inset of 20 it is floor((850 - 300) * 0.45) = 247.
    const Point point = {bounds.width() / 2, std::floor((available - keyboardHeight) * 0.45)};
    if (notification) {
        // Takes as long as the keyboard's own animation, so the box moves along with it.
        View::animate(duration, 0, AnimationOptions::AllowUserInteraction, [&] {
            moveToPoint(point, 0);
            hudView().setNeedsDisplay();
        });
    } else {
        moveToPoint(point, 0);
    }
}

void OVProgressHUD::moveToPoint(Point point, double angle) {
    auto& box = hudView();
    // Replaces the whole transform, so any scale left by an appear or dismiss animation is gone.
    // showProgressInstance relies on this when it applies its own scale after positionHUD.
    box.setTransform(AffineTransform::rotation(angle));
    box.setCenter({point.x + offsetFromCenter_.width, point.y + offsetFromCenter_.height});
}

// Paints the backdrop for the gradient and black mask types; with any other type nothing is drawn.
// The gradient is clear at the centre of the area above the keyboard and darkens outwards.
void OVProgressHUD::draw(GraphicsContext& context, const Rect& bounds) {
    if (maskType_ == MaskType::Gradient) {
        const Point center = {bounds.width() / 2, (bounds.height() - keyboardHeight_) / 2};
        const double radius = std::min(bounds.width(), bounds.height());
        context.fillRadialGradient(bounds, center, radius, Color::black().withAlpha(0), Color::black().withAlpha(0.75));
    } else if (maskType_ == MaskType::Black) {
        context.fillRect(bounds, Color::black().withAlpha(0.5));
    }
}

// --- showing and dismissing -----------------------------------------------------------

void OVProgressHUD::setAccessibility(const Status& status) {
    // With mask type none the box is the element (touches pass); otherwise the whole overlay is.
    const bool passThrough = maskType_ == MaskType::None;
    overlayView().setUserInteractionEnabled(!passThrough);
    accessibilityElement_ = passThrough ? static_cast<const View*>(&hudView()) : this;
    accessibilityLabel_ = status.value_or("");
}

// Shows a ring for a progress of 0 or more and the spinner for a negative one. The views are
// attached first, then the content is set and laid out, and only a box that is not fully visible
// yet is announced and animated in.
void OVProgressHUD::showProgressInstance(float progress, const Status& status, MaskType maskType) {
    // A fraction that is no number shows the spinner, never a ring with no meaning.
    if (std::isnan(progress)) progress = -1;
    auto& overlay = overlayView();
    if (auto* parent = overlay.superview()) {
        parent->bringSubviewToFront(overlay);
    } else {
        // Goes from the end of the list and takes the first window that is visible and at the
        // normal level. If there is none, the overlay stays unattached.
        const auto windows = Application::shared().windows();
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            const auto& window = *it;
            if (!window->isHidden() && window->alpha() > 0 && window->windowLevel() == Window::kLevelNormal) {
                window->addSubview(overlayView_);
                break;
            }
        }
    }
    if (!superview()) overlay.addSubview(instancePointer());

    // Cancels the pending dismissal of an earlier picture, which would otherwise close this show
    // too.
    setFadeOutTimer(nullptr);
    // Must come before updatePosition, which takes the hidden image view as a sign to keep room
    // above the text.
    imageView().setHidden(true);
    maskType_ = maskType;
    progress_ = progress;
    stringLabel().setText(status.value_or(""));
    updatePosition();

    if (progress >= 0) {
        imageView().setImage(nullptr);
        imageView().setHidden(false);
        if (indefiniteAnimatedView_) indefiniteAnimatedView_->removeFromSuperview();
        // Values above 1 give a full ring.
        ringLayer().setStrokeEnd(std::min(progress, 1.0f));
        // Only exactly 0 counts as a new activity, so the updates 0, 0.3, 0.7 add one and need a
        // single popActivity.
        if (progress == 0) ++activityCount_;
    } else {
        // Each spinner show counts, even when the spinner is already visible.
        ++activityCount_;
        cancelRingLayerAnimation();
        // Called to create or refresh the spinner; the pointer used next is set only after this.
        indefiniteAnimatedView();
        hudView().addSubview(indefiniteAnimatedView_);
    }
    setAccessibility(status);

    overlay.setBackgroundColor(Color::clear());
    overlay.setHidden(false);
    positionHUD(nullptr);

    // Already fully visible: the content was changed in place, with no second appearance and no
    // notification.
    if (alpha() == 1 && hudView().alpha() == 1) return;

    // Posted after the label got its text, because the user info is read from the label.
    platform::NotificationCenter::defaultCenter().post(OVProgressHUDWillAppearNotification, nullptr, notificationUserInfo());
    registerNotifications();
    auto& box = hudView();
    // Starts enlarged by 1.3; the animation multiplies by 1 / 1.3 and so ends at the normal size.
    box.setTransform(box.transform().scaled(kAppearScale, kAppearScale));
    // In this case only the box fades in and this view is opaque at once; otherwise the whole view
    // fades, backdrop included.
    if (isClear()) {
        setAlpha(1);
        box.setAlpha(0);
    }
    // Copied, because the completion runs later, when the caller's status may no longer exist.
    const std::string announced = status.value_or("");
    View::animate(kAnimationDuration, 0, AnimationOptions::AllowUserInteraction | AnimationOptions::BeginFromCurrentState,
                  [this, &box] {
                      box.setTransform(box.transform().scaled(1 / kAppearScale, 1 / kAppearScale));
                      if (isClear()) {
                          box.setAlpha(1);
                      } else {
                          setAlpha(1);
                      }
                  },
                  [this, announced](bool) {
                      platform::NotificationCenter::defaultCenter().post(OVProgressHUDDidAppearNotification, nullptr,
                                                                         notificationUserInfo());
                      if (!announced.empty()) Application::shared().announce(announced);
                  });
    // The backdrop depends on maskType_, which may have changed since the last drawing.
    setNeedsDisplay();
}

void OVProgressHUD::showImageInstance(ImagePtr image, const Status& status, double duration, MaskType maskType) {
    // Set before any layout, as updatePosition would otherwise create the rings again.
    progress_ = -1;
    maskType_ = maskType;
    cancelRingLayerAnimation();
    if (!isVisible()) showWithMaskType(maskType);

    auto& picture = imageView();
    picture.setTintColor(settings().foregroundColor);
    picture.setImage(std::move(image));
    // Needed after a progress or spinner show, which hides the image view.
    picture.setHidden(false);
    stringLabel().setText(status.value_or(""));
    updatePosition();
    if (indefiniteAnimatedView_) indefiniteAnimatedView_->removeFromSuperview();
    setAccessibility(status);
    if (status && !status->empty()) Application::shared().announce(*status);

    // Looks up the shared instance when it fires and so captures nothing.
    auto timer = platform::Timer::create(duration, false, [](platform::Timer&) { OVProgressHUD::sharedView().dismissInstance(); });
    platform::RunLoop::main()->addTimer(timer, platform::RunLoop::kCommonModes);
    // Invalidates the timer of an earlier picture, so a second one shown soon after stays for its
    // full time.
    setFadeOutTimer(std::move(timer));
}

// The old timer is invalidated before it is replaced; passing null just cancels it.
void OVProgressHUD::setFadeOutTimer(std::shared_ptr<platform::Timer> timer) {
    if (fadeOutTimer_) fadeOutTimer_->invalidate();
    fadeOutTimer_ = std::move(timer);
}

void OVProgressHUD::dismissInstance() {
    // Taken before the fade, so that both disappear notifications carry the same status even if
    // the label changes meanwhile.
    const Value userInfo = notificationUserInfo();
    platform::NotificationCenter::defaultCenter().post(OVProgressHUDWillDisappearNotification, nullptr, userInfo);
    // A dismissal ends all counted activities at once, however many are open.
    activityCount_ = 0;
    setFadeOutTimer(nullptr);
    auto& box = hudView();
    View::animate(kAnimationDuration, 0, AnimationOptions::AllowUserInteraction,
                  [this, &box] {
                      box.setTransform(box.transform().scaled(0.8, 0.8));
                      if (isClear()) {
                          box.setAlpha(0);
                      } else {
                          setAlpha(0);
                      }
                  },
                  [this, userInfo](bool) {
                      // A show during the animation made the overlay visible again: keep it.
                      if (alpha() != 0 && (!hudView_ || hudView_->alpha() != 0)) return;
                      // The animation faded either this view or the box; from here both are 0.
                      setAlpha(0);
                      if (hudView_) hudView_->setAlpha(0);
                      // Must precede the teardown: a keyboard notification would reach
                      // positionHUD, whose hudView() call would build a new box.
                      unregisterNotifications();
                      cancelRingLayerAnimation();
                      for (const auto& view : {hudView_, std::static_pointer_cast<View>(overlayView_),
                                               std::static_pointer_cast<View>(indefiniteAnimatedView_)}) {
                          if (view) view->removeFromSuperview();
                      }
                      // Leaves the old overlay, so that the next show finds no superview and adds
                      // this view to the new one.
                      removeFromSuperview();
                      hudView_.reset();
                      overlayView_.reset();
                      indefiniteAnimatedView_.reset();
                      // Posted last, so an observer that shows something again starts from the
                      // finished teardown.
                      platform::NotificationCenter::defaultCenter().post(OVProgressHUDDidDisappearNotification, nullptr, userInfo);
                  });
}

Value OVProgressHUD::notificationUserInfo() const {
    // Without text the result is a null value, not an empty dictionary.
    if (!stringLabel_ || stringLabel_->text().empty()) return Value();
    return Value::makeDictionary({{OVProgressHUDStatusUserInfoKey, stringLabel_->text()}});
}

void OVProgressHUD::registerNotifications() {
    // A filled list means already registered; repeated shows would otherwise react to each
    // keyboard change several times.
    if (!observers_.empty()) return;
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const char* name : {Application::kKeyboardWillShowNotification, Application::kKeyboardWillHideNotification}) {
        observers_.push_back(center.addObserver(name, nullptr, [this](const platform::Notification& n) { positionHUD(&n); }));
    }
}

void OVProgressHUD::unregisterNotifications() {
    for (auto token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    observers_.clear();
}

void OVProgressHUD::overlayDidReceiveTouchEvent(const Event& event) {
    auto& center = platform::NotificationCenter::defaultCenter();
    auto object = std::make_shared<OVTouchEvent>(event);
    center.post(OVProgressHUDDidReceiveTouchEventNotification, object);
    // There may be no box at this point, and hudView() would create one.
    if (!hudView_) return;
    const Rect box = hudView_->frame();
    for (const auto& touch : event.allTouches) {
        // The frame of the box is in this view's coordinates, so the touch is converted to them as
        // well.
        if (box.contains(touch->locationInView(this))) {
            center.post(OVProgressHUDDidTouchDownInsideNotification, object);
            // One notification per event is enough, even with several fingers inside the box.
            break;
        }
    }
}
