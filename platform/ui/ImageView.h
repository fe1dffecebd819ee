#pragma once
// Shows an image (or its highlighted image while highlighted). An animated
// image plays its frames for ever; animationImages play animationDuration
// seconds per cycle, animationRepeatCount times (0: for ever) once
// startAnimating is called. Frames are a key-frame animation of the layer's
// "contents" under the key "imageAnimation". Image views take no touches
// unless user interaction is turned on.

#include "platform/ui/Image.h"
#include "platform/ui/View.h"

#include <vector>

namespace platform::ui {

class ImageView : public View {
public:
    static constexpr const char* kAnimationKey = "imageAnimation";

    explicit ImageView(const Rect& frame = {});
    explicit ImageView(ImagePtr image);
    std::string className() const override { return "ImageView"; }

    const ImagePtr& image() const { return image_; }
    void setImage(ImagePtr image);
    const ImagePtr& highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(ImagePtr image);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);

    const std::vector<ImagePtr>& animationImages() const { return animationImages_; }
    void setAnimationImages(std::vector<ImagePtr> images) { animationImages_ = std::move(images); }
    double animationDuration() const { return animationDuration_; }
    void setAnimationDuration(double seconds) { animationDuration_ = seconds; }
    void setAnimationRepeatCount(int count) { animationRepeatCount_ = count; }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const;

    Size sizeThatFits(Size) const override;
    void draw(GraphicsContext& context, const Rect& bounds) override;

private:
    void showCurrent();
    void playFrames(const std::vector<ImagePtr>& frames, double duration, float repeatCount);

    ImagePtr image_;
    ImagePtr highlightedImage_;
    bool highlighted_ = false;
    std::vector<ImagePtr> animationImages_;
    double animationDuration_ = 0;
    int animationRepeatCount_ = 0;
    bool playingImageFrames_ = false; // the running frames are the image's own
};

} // namespace platform::ui
