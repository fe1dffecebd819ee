#pragma once
// The words of a warning banner, in the chosen language. The banner pictures
// ("no-wifi-error", "low-volume-error") draw their icons at the left and
// leave the rest of the picture to these words, laid over it in a label of
// two lines at most. What a picture means depends on the mode that shows it,
// so the mode names the words (an English key of the string tables).
#include <memory>
#include <string>
#include <vector>

namespace platform::ui {
class ImageView;
class Label;
} // namespace platform::ui

namespace screens {

class BannerWords {
public:
    static constexpr const char* kNoInternet = "No internet, nothing sent";
    static constexpr const char* kNoWifi = "No Wi-Fi";
    static constexpr const char* kLowVolume = "Turn the volume up";
    static const std::vector<std::string>& keys();
    // The words' size on a banner picture drawn this tall; they grow and
    // shrink with the picture, so a banner shows them alike on every screen.
    static constexpr double kFontSize = 11;
    static constexpr double kPictureHeightForFontSize = 44;

    // Adds its label to `picture` (an image view that shows the banner pictures).
    explicit BannerWords(const std::shared_ptr<platform::ui::ImageView>& picture);
    // The words of `key` (empty: none), laid over the picture's free part.
    void show(const std::string& key);
    // Places and sizes the label again, after the picture's frame or image changed.
    void layOut();
    const std::shared_ptr<platform::ui::Label>& label() const { return label_; }

private:
    std::weak_ptr<platform::ui::ImageView> picture_;
    std::shared_ptr<platform::ui::Label> label_;
};

} // namespace screens
