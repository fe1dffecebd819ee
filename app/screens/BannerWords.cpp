/*
 * Lays localized words over the free right part of a banner picture. The constructor hangs a label
 * on the picture, and show() sets the text and then calls layOut(), which works out where the
 * image is really drawn inside its view and derives the label's frame and font size from that.
 */
#include "app/screens/BannerWords.h"

#include "app/services/LocalizationManager.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

#include <algorithm>

namespace screens {

namespace {

// The part of a banner picture's width that its icons take, from the left.
constexpr double kIconsPart = 128.0 / 280.0;
constexpr double kInset = 4;

// Where the picture is drawn inside its view.
platform::ui::Rect drawnRect(const platform::ui::ImageView& picture) {
    const platform::ui::Rect bounds = picture.bounds();
    const auto& image = picture.image();
    if (!image || picture.contentMode() != platform::ui::ContentMode::ScaleAspectFit || image->size().width <= 0 ||
        image->size().height <= 0)
        return bounds;
    // Aspect fit takes the smaller ratio and centres the result: a 280 by 44 image in a 560 by 100
    // view gets min(2, 2.27) = 2, so it is drawn 560 by 88 with 6 left above and below.
    const double scale =
        std::min(bounds.width() / image->size().width, bounds.height() / image->size().height);
    const double width = image->size().width * scale;
    const double height = image->size().height * scale;
    return {bounds.midX() - width / 2, bounds.midY() - height / 2, width, height};
}

} // namespace

const std::vector<std::string>& BannerWords::keys() {
    static const std::vector<std::string> all{kNoInternet, kNoWifi, kLowVolume};
    return all;
}

BannerWords::BannerWords(const std::shared_ptr<platform::ui::ImageView>& picture)
    : picture_(picture), label_(std::make_shared<platform::ui::Label>()) {
    label_->setFont(platform::ui::Font::boldSystem(kFontSize));
    label_->setTextColor(platform::ui::Color::rgba(0.16, 0.16, 0.23));
    label_->setNumberOfLines(2);
    label_->setLineBreakMode(platform::ui::LineBreakMode::WordWrap);
    label_->setAccessibilityIdentifier("bannerWords");
    if (picture)
        picture->addSubview(label_);
}

void BannerWords::show(const std::string& key) {
    label_->setText(key.empty() ? std::string() : LocalizationManager::sharedInstance().localizedStringForKey(key, key));
    layOut();
}

void BannerWords::layOut() {
    const auto picture = picture_.lock();
    if (!picture)
        return;
    const platform::ui::Rect drawn = drawnRect(*picture);
    // An empty picture keeps the last font instead of getting size 0; a drawn height of 88 gives
    // 22.
    if (drawn.height() > 0)
        label_->setFont(platform::ui::Font::boldSystem(kFontSize * drawn.height() / kPictureHeightForFontSize));
    // A picture drawn from 0 to 560 leaves the words 256 to 560, less the insets: 296 wide. The
    // clamps keep a tiny picture from giving a negative size.
    const double left = drawn.minX() + drawn.width() * kIconsPart;
    label_->setFrame({left, drawn.minY() + kInset, std::max(0.0, drawn.maxX() - left - 2 * kInset),
                      std::max(0.0, drawn.height() - 2 * kInset)});
}

} // namespace screens
