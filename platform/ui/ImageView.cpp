/*
 * Works out which picture is to be seen and hands it to the layer. The image and highlight setters
 * lead to showCurrent, which puts an ordinary picture in the layer's contents, leaves a template
 * one to draw, and plays the frames of an animated one. Those frames and the ones from
 * startAnimating share one animation key, so starting either replaces the other;
 * playingImageFrames_ records whose are running.
 */
#include "platform/ui/ImageView.h"

#include "platform/ui/GraphicsContext.h"

namespace platform::ui {

ImageView::ImageView(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }

ImageView::ImageView(ImagePtr image) : ImageView(Rect{{0, 0}, image ? image->size() : Size{}}) { setImage(std::move(image)); }

void ImageView::setImage(ImagePtr image) {
    if (image_ == image) return;
    image_ = std::move(image);
    showCurrent();
}

void ImageView::setHighlightedImage(ImagePtr image) {
    highlightedImage_ = std::move(image);
    showCurrent();
}

void ImageView::setHighlighted(bool highlighted) {
    highlighted_ = highlighted;
    showCurrent();
}

void ImageView::showCurrent() {
    // While highlighted without a highlighted image, the ordinary one stays on view.
    const ImagePtr& shown = highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
    // Template images are drawn tinted by draw(); others are the layer's contents.
    const bool tinted = shown && shown->renderingMode() == Image::RenderingMode::AlwaysTemplate;
    layer().setContents(tinted ? nullptr : shown);
    if (shown && shown->isAnimated()) {
        playFrames(shown->frames(), shown->duration(), Animation::kRepeatForever);
        playingImageFrames_ = true;
    } else if (playingImageFrames_) {
        // Reached only for the image's own frames: those begun by startAnimating go on when a
        // still picture is set.
        layer().removeAnimation(kAnimationKey);
        playingImageFrames_ = false;
    }
    setNeedsDisplay();
}

void ImageView::playFrames(const std::vector<ImagePtr>& frames, double duration, float repeatCount) {
    std::vector<AnimationValue> values(frames.begin(), frames.end());
    // Without a duration the frames run at 30 a second, so 12 frames take 12 / 30 = 0.4 s.
    auto animation = KeyframeAnimation::make(LayerProperty::Contents, std::move(values),
                                             duration > 0 ? duration : double(frames.size()) / 30.0,
                                             KeyframeAnimation::CalculationMode::Discrete);
    animation->repeatCount = repeatCount;
    layer().addAnimation(animation, kAnimationKey);
}

void ImageView::startAnimating() {
    if (animationImages_.empty()) return;
    playingImageFrames_ = false;
    playFrames(animationImages_, animationDuration_,
               animationRepeatCount_ <= 0 ? Animation::kRepeatForever : float(animationRepeatCount_));
}

void ImageView::stopAnimating() {
    layer().removeAnimation(kAnimationKey);
    playingImageFrames_ = false;
    // With an animated image this starts its own frames again, so isAnimating can be true right
    // afterwards.
    showCurrent();
}

bool ImageView::isAnimating() const { return layer().animationForKey(kAnimationKey) != nullptr; }

Size ImageView::sizeThatFits(Size) const { return image_ ? image_->size() : Size{}; }

void ImageView::draw(GraphicsContext& context, const Rect& bounds) {
    const ImagePtr& shown = highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
    if (shown && shown->renderingMode() == Image::RenderingMode::AlwaysTemplate)
        context.drawTintedImage(*shown, bounds, tintColor());
}

} // namespace platform::ui
