#pragma once
// The cross-promotion corner: a small panel laid over a screen that shows the
// maker's small page in a little web view. It waits outside the screen until
// that page has loaded and names a large page (its first <applink>), then
// slides into its corner. A touch held on it for three seconds opens the
// large page over the whole screen, with a close button; a shorter touch
// shows the hint asking for a longer hold. Links into the store, from either
// page, are handed to the store application instead of being loaded.
// Main thread only.

#include "platform/http/URLRequest.h"
#include "platform/runloop/SequenceAffinity.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"
#include "platform/ui/WebView.h"

#include <memory>
#include <string>

namespace platform {
class Timer;
}
namespace platform::ui {
class Button;
class ImageView;
} // namespace platform::ui

namespace screens {

// Distances of the panel from the container's edges.
struct CGMargin {
    float left = 0, right = 0, top = 0, bottom = 0;
};
// Offset of the small web view inside the panel.
struct CGPad {
    float left = 0, top = 0;
};

class XPromoBrowser : public platform::ui::View, public platform::ui::WebViewDelegate {
public:
    using Rect = platform::ui::Rect;
    using Size = platform::ui::Size;
    using AffineTransform = platform::ui::AffineTransform;
    using ImagePtr = platform::ui::ImagePtr;

    // Resting corners (position types) and where the panel starts (animation types).
    enum PositionType : unsigned { kPositionTopRight = 0, kPositionBottomRight = 1 };
    enum AnimType : unsigned { kAnimNone = 0, kAnimFromAbove = 1, kAnimFromBelow = 2, kAnimFromRight = 3 };

    static constexpr double kHoldSeconds = 3.0;
    static constexpr double kHintSeconds = 1.5;
    static constexpr double kSlideInSeconds = 0.8;
    static constexpr double kOpenSeconds = 0.5;
    static constexpr double kNinePatchInset = 16;
    static constexpr const char* kApplinkScript =
        "document.getElementsByTagName('applink')[0].getAttribute('href');";

    // Builds the panel at its start frame and adds it (and its hint and close
    // button) to `containerView`, whose frame for the panel is `containerFrame`.
    static std::shared_ptr<XPromoBrowser> initWithPositionType(
        unsigned positionType, unsigned animType, const std::shared_ptr<platform::ui::View>& containerView,
        Rect containerFrame, CGMargin miniMargin, Size miniBGSize, bool ninePatch, Size miniSize,
        CGPad miniBPadding, bool ribbon, Size bigBGSize, AffineTransform holdForSecsTransform);
    ~XPromoBrowser() override;

    // Stores the small page's address and loads it into the small web view.
    void setStringURL(const std::string& url);
    const std::string& stringURL() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
        return stringURL_;
    }

    void openFullBrowser();
    void closeFullBrowser(platform::ui::View* sender);
    void onHoldFire();
    void stopTimer();
    void initializeBrowsers();
    // Takes the panel apart and off its container; it shows nothing afterwards.
    void cleanup();

    // Web view delegate (for both web views).
    bool shouldStartLoad(platform::ui::WebView& webView, const platform::URLRequest& request,
                         platform::ui::WebNavigationType navigationType) override;
    void didStartLoad(platform::ui::WebView&) override {}
    void didFinishLoad(platform::ui::WebView& webView) override;
    void didFailLoad(platform::ui::WebView& webView, const platform::ErrorPtr& error) override;

    void touchesBegan(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    void touchesEnded(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    void touchesCancelled(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    std::string className() const override { return "XPromoBrowser"; }

    // Accessors.
    const std::shared_ptr<platform::ui::View>& miniBrowserContainer() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
        return miniBrowserContainer_;
    }
    const std::shared_ptr<platform::ui::ImageView>& miniBackground() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
        return miniBackground_;
    }
    const ImagePtr& miniBackgroundUpImage() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
        return miniBackgroundUpImage_;
    }
    const ImagePtr& miniBackgroundDownImage() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
        return miniBackgroundDownImage_;
    }
    const std::shared_ptr<platform::ui::ImageView>& miniRibbon() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
        return miniRibbon_;
    }
    const std::shared_ptr<platform::ui::WebView>& miniBrowser() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
        return miniBrowser_;
    }
    const std::shared_ptr<platform::ui::WebView>& bigBrowser() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
        return bigBrowser_;
    }
    const std::shared_ptr<platform::ui::ImageView>& bigBrowserBg() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
        return bigBrowserBg_;
    }
    const platform::URLRequest& bigURLRequest() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
        return bigURLRequest_;
    }
    const std::shared_ptr<platform::ui::Button>& bigCloseButton() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
        return bigCloseButton_;
    }
    std::shared_ptr<platform::ui::View> containerView() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
        return containerView_.lock();
    }
    Rect miniFrameI() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
        return miniFrameI_;
    }
    Rect miniFrameF() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
        return miniFrameF_;
    }
    const std::shared_ptr<platform::Timer>& timer() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
        return timer_;
    }
    const std::shared_ptr<platform::ui::ImageView>& holdSecondsImageView() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
        return holdSecondsImageView_;
    }
    bool isBigOpen() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
        return isBigOpen_;
    }
    Size miniBBGSize() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
        return miniBBGSize_;
    }
    Size miniBSize() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
        return miniBSize_;
    }
    CGPad miniBPadding() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
        return miniBPadding_;
    }
    Size bigBSize() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
        return bigBSize_;
    }
    AffineTransform holdForSecsTransform() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "XPromoBrowser");
        return holdForSecsTransform_;
    }

    // The resting and start frames for a container frame, a panel size and a margin.
    static Rect restingFrame(unsigned positionType, Rect containerFrame, Size panelSize, CGMargin margin);
    static Rect startFrame(unsigned animType, Rect restingFrame, Rect containerFrame, Size panelSize);

    XPromoBrowser() = default;

private:
    void setUp(unsigned positionType, unsigned animType,
               const std::shared_ptr<platform::ui::View>& containerView, Rect containerFrame) WT_REQUIRES(sequence_);
    void showHintForAWhile() WT_REQUIRES(sequence_);
    std::weak_ptr<XPromoBrowser> weakSelf();

    WT_SEQUENCE_AFFINITY(sequence_);
    std::string stringURL_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::ui::View> miniBrowserContainer_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::ui::ImageView> miniBackground_ WT_GUARDED_BY(sequence_);
    ImagePtr miniBackgroundUpImage_ WT_GUARDED_BY(sequence_), miniBackgroundDownImage_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::ui::ImageView> miniRibbon_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::ui::WebView> miniBrowser_ WT_GUARDED_BY(sequence_), bigBrowser_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::ui::ImageView> bigBrowserBg_ WT_GUARDED_BY(sequence_);
    platform::URLRequest bigURLRequest_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::ui::Button> bigCloseButton_ WT_GUARDED_BY(sequence_);
    std::weak_ptr<platform::ui::View> containerView_ WT_GUARDED_BY(sequence_);
    Rect containerViewFrame_ WT_GUARDED_BY(sequence_);
    Rect miniFrameI_ WT_GUARDED_BY(sequence_), miniFrameF_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::Timer> timer_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::ui::ImageView> holdSecondsImageView_ WT_GUARDED_BY(sequence_);
    bool isBigOpen_ WT_GUARDED_BY(sequence_) = false;
    CGMargin miniBMargin_ WT_GUARDED_BY(sequence_);
    Size miniBBGSize_ WT_GUARDED_BY(sequence_);
    bool miniBBG9Patch_ WT_GUARDED_BY(sequence_) = false;
    Size miniBSize_ WT_GUARDED_BY(sequence_);
    CGPad miniBPadding_ WT_GUARDED_BY(sequence_);
    bool showRibbon_ WT_GUARDED_BY(sequence_) = false;
    Size bigBSize_ WT_GUARDED_BY(sequence_);
    AffineTransform holdForSecsTransform_ WT_GUARDED_BY(sequence_);
};

// The hint picture "holdR": from the chosen language's folder, else the main bundle.
platform::ui::ImagePtr holdHintImage();

} // namespace screens
