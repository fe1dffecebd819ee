#pragma once
// The progress overlay: one full-screen view inside a touch-catching overlay
// control on the application's front normal-level window. In a rounded box
// near the middle of the visible area it shows an indeterminate spinner, a
// progress ring filled to a fraction, or a status picture (info, success,
// error or any picture) with an optional text; a picture dismisses itself
// after min(0.06 s per UTF-16 unit + 0.5 s, 5 s). Driven through static
// operations, main thread only (checked in debug builds). It follows the keyboard, posts
// notifications around appearing and disappearing and on touches, and
// announces its status to accessibility.

#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/Timer.h"
#include "platform/ui/Control.h"
#include "platform/ui/Font.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/Touch.h"
#include "platform/ui/View.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class OVIndefiniteAnimatedView;

// Notification names and the status key of their user information.
extern const char* const OVProgressHUDWillAppearNotification;
extern const char* const OVProgressHUDDidAppearNotification;
extern const char* const OVProgressHUDWillDisappearNotification;
extern const char* const OVProgressHUDDidDisappearNotification;
extern const char* const OVProgressHUDDidReceiveTouchEventNotification;
extern const char* const OVProgressHUDDidTouchDownInsideNotification;
extern const char* const OVProgressHUDStatusUserInfoKey;

enum class OVProgressHUDMaskType : uint32_t { None = 1, Clear = 2, Black = 3, Gradient = 4 };

// The object of the touch notifications: the event of the touch-down.
class OVTouchEvent : public platform::Object {
public:
    explicit OVTouchEvent(platform::ui::Event event) : event(std::move(event)) {}
    platform::ui::Event event;
};

class OVProgressHUD : public platform::ui::View {
public:
    using Status = std::optional<std::string>;
    using MaskType = OVProgressHUDMaskType;

    static OVProgressHUD& sharedView();

    // Settings, kept process-wide and applied by the next show.
    static void setStatus(const Status& status);
    static void setBackgroundColor(platform::ui::Color color);
    static void setForegroundColor(platform::ui::Color color);
    static void setFont(const platform::ui::Font& font);
    static void setRingThickness(double thickness);
    static void setInfoImage(platform::ui::ImagePtr image);
    static void setSuccessImage(platform::ui::ImagePtr image);
    static void setErrorImage(platform::ui::ImagePtr image);
    static void setDefaultMaskType(MaskType maskType);
    static void setViewForExtension(std::weak_ptr<platform::ui::View> view);

    // Spinner (progress -1) or ring.
    static void show() { showWithStatus(std::nullopt); }
    static void showWithMaskType(MaskType maskType) { showProgress(-1, std::nullopt, maskType); }
    static void showWithStatus(const Status& status) { showProgress(-1, status); }
    static void showWithStatus(const Status& status, MaskType maskType) { showProgress(-1, status, maskType); }
    static void showProgress(float progress) { showProgress(progress, std::nullopt); }
    static void showProgress(float progress, MaskType maskType) { showProgress(progress, std::nullopt, maskType); }
    static void showProgress(float progress, const Status& status) { showProgress(progress, status, defaultMaskType()); }
    static void showProgress(float progress, const Status& status, MaskType maskType);

    // Pictures that dismiss themselves.
    static void showInfoWithStatus(const Status& status) { showInfoWithStatus(status, defaultMaskType()); }
    static void showInfoWithStatus(const Status& status, MaskType maskType);
    static void showSuccessWithStatus(const Status& status) { showSuccessWithStatus(status, defaultMaskType()); }
    static void showSuccessWithStatus(const Status& status, MaskType maskType);
    static void showErrorWithStatus(const Status& status) { showErrorWithStatus(status, defaultMaskType()); }
    static void showErrorWithStatus(const Status& status, MaskType maskType);
    static void showImage(platform::ui::ImagePtr image, const Status& status) { showImage(std::move(image), status, defaultMaskType()); }
    static void showImage(platform::ui::ImagePtr image, const Status& status, MaskType maskType);

    static void popActivity();
    static void dismiss();
    static void setOffsetFromCenter(platform::ui::Size offset);
    static void resetOffsetFromCenter() { setOffsetFromCenter({0, 0}); }
    static bool isVisible();

    // min(length × 0.06 + 0.5, 5) seconds, the length in UTF-16 units.
    static double displayDurationForString(const Status& status);
    static MaskType defaultMaskType();

    // The parts, for tests and tools (null while dropped).
    MaskType maskType() const { return maskType_; }
    float progress() const { return progress_; }
    uint32_t activityCount() const { return activityCount_; }
    const std::shared_ptr<platform::Timer>& fadeOutTimer() const { return fadeOutTimer_; }
    const std::shared_ptr<platform::ui::View>& hudViewIfMade() const { return hudView_; }
    const std::shared_ptr<platform::ui::Control>& overlayViewIfMade() const { return overlayView_; }
    const std::shared_ptr<OVIndefiniteAnimatedView>& spinnerIfMade() const { return indefiniteAnimatedView_; }
    const std::shared_ptr<platform::ui::ShapeLayer>& ringLayerIfMade() const { return ringLayer_; }
    const std::shared_ptr<platform::ui::Label>& stringLabelIfMade() const { return stringLabel_; }
    const std::shared_ptr<platform::ui::ImageView>& imageViewIfMade() const { return imageView_; }
    // The view that carries the accessibility label, and the label.
    const platform::ui::View* accessibilityElement() const { return accessibilityElement_; }
    const std::string& accessibilityLabel() const { return accessibilityLabel_; }
    bool isClear() const { return maskType_ == MaskType::None || maskType_ == MaskType::Clear; }
    double visibleKeyboardHeight() const { return keyboardHeight_; }

    std::string className() const override { return "OVProgressHUD"; }
    void draw(platform::ui::GraphicsContext& context, const platform::ui::Rect& bounds) override;

    // Forgets the settings and the state (between tests); the instance stays.
    static void resetForTesting();

    explicit OVProgressHUD(const platform::ui::Rect& frame);
    ~OVProgressHUD() override;

private:
    friend class OVProgressHUDOverlay;
    void applyDefaults();
    void setStatusText(const Status& status);
    void updatePosition();
    void positionHUD(const platform::Notification* notification);
    void moveToPoint(platform::ui::Point point, double angle);
    void showProgressInstance(float progress, const Status& status, MaskType maskType);
    void showImageInstance(platform::ui::ImagePtr image, const Status& status, double duration, MaskType maskType);
    void dismissInstance();
    void setFadeOutTimer(std::shared_ptr<platform::Timer> timer);
    void registerNotifications();
    void unregisterNotifications();
    platform::Value notificationUserInfo() const;
    void overlayDidReceiveTouchEvent(const platform::ui::Event& event);
    void setAccessibility(const Status& status);
    void cancelRingLayerAnimation();
    std::shared_ptr<platform::ui::ShapeLayer> createRingLayer(platform::ui::Point center, double radius, double lineWidth,
                                                              platform::ui::Color color);

    // Lazy parts.
    platform::ui::Control& overlayView();
    platform::ui::View& hudView();
    platform::ui::Label& stringLabel();
    platform::ui::ImageView& imageView();
    OVIndefiniteAnimatedView& indefiniteAnimatedView();
    platform::ui::ShapeLayer& ringLayer();
    platform::ui::ShapeLayer& backgroundRingLayer();

    MaskType maskType_ = MaskType::None;
    std::shared_ptr<platform::Timer> fadeOutTimer_;
    std::shared_ptr<platform::ui::Control> overlayView_;
    std::shared_ptr<platform::ui::View> hudView_;
    std::shared_ptr<platform::ui::Label> stringLabel_;
    std::shared_ptr<platform::ui::ImageView> imageView_;
    std::shared_ptr<OVIndefiniteAnimatedView> indefiniteAnimatedView_;
    float progress_ = -1;
    uint32_t activityCount_ = 0;
    std::shared_ptr<platform::ui::ShapeLayer> backgroundRingLayer_;
    std::shared_ptr<platform::ui::ShapeLayer> ringLayer_;
    platform::ui::Size offsetFromCenter_{0, 0};
    double keyboardHeight_ = 0;
    const platform::ui::View* accessibilityElement_ = nullptr;
    std::string accessibilityLabel_;
    std::vector<platform::NotificationCenter::Token> observers_;
};
