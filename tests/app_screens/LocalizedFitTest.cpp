// Every text the screens show, in every supported language, measured against
// the control that shows it: a one-line title or placeholder fits its
// control's room with a margin, a wrapped text fits its box, and no single
// word is wider than the line it wraps in. The screens are the real ones,
// made from the application's layouts on each device, so a string added to
// the tables or a frame changed in a layout is measured as it will be shown.
#include "platform_audio/AudioTestSupport.h"

#include "app/screens/BannerWords.h"
#include "app/screens/ForParentsViewController.h"
#include "app/screens/HomeViewController.h"
#include "app/screens/IntroViewController.h"
#include "app/screens/WalkieTalkieView.h"
#include "app/services/LocalizationManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/audio/AudioSystem.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

using audiotest::runVirtual;
using platform::ui::Button;
using platform::ui::Font;
using platform::ui::Label;
using platform::ui::LineBreakMode;
using platform::ui::TextField;
using platform::ui::View;

namespace {

// Room a one-line text leaves free, in all, so that it does not touch its control's edges.
constexpr double kMargin = 4;

double oneLineWidth(const std::string& text, const Font& font) {
    return platform::ui::measureText(text, font, 0, 1, LineBreakMode::Clip).width;
}

// The widest word of a text that wraps. Chinese, Japanese and Korean text
// may break between any two of its characters, so only words without them count.
std::string widestWord(const std::string& text, const Font& font) {
    std::istringstream words(text);
    std::string word, widest;
    const auto breaksAnywhere = [](const std::string& w) {
        return std::any_of(w.begin(), w.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xE3; });
    };
    while (words >> word)
        if (!breaksAnywhere(word) && oneLineWidth(word, font) > oneLineWidth(widest, font))
            widest = word;
    return widest;
}

class LocalizedFitTest : public audiotest::VirtualClockTest {
protected:
    void TearDown() override {
        window.reset();
        platform::ui::Application::shared().reset();
        runVirtual(0.5);
        LocalizationManager::sharedInstance().resetLocalization();
        VirtualClockTest::TearDown();
    }

    // Measures every text under `view`; `where` names the screen.
    void measure(const View& view, const std::string& where) {
        const std::string name = where + "/" + view.className() +
                                 (view.accessibilityIdentifier().empty() ? "" : ":" + view.accessibilityIdentifier());
        const double width = view.bounds().width();
        if (const auto* button = dynamic_cast<const Button*>(&view)) {
            for (unsigned state : {platform::ui::kStateNormal, platform::ui::kStateHighlighted,
                                   platform::ui::kStateSelected, platform::ui::kStateDisabled}) {
                const std::string title = button->titleForState(state);
                if (title.empty())
                    continue;
                const auto image = button->imageForState(state) ? button->imageForState(state) : button->currentImage();
                const double room = width - (image ? image->size().width : 0) - kMargin;
                oneLine(title, button->font(), room, name);
            }
        } else if (const auto* field = dynamic_cast<const TextField*>(&view)) {
            if (!field->placeholder().empty())
                oneLine(field->placeholder(), field->placeholderFont(), field->textRect().width(), name);
        } else if (const auto* label = dynamic_cast<const Label*>(&view); label && !label->text().empty()) {
            if (label->numberOfLines() == 1) {
                oneLine(label->text(), label->font(), width - kMargin, name);
            } else {
                wrapped(label->text(), label->font(), width, view.bounds().height(), name);
            }
        }
        for (const auto& child : view.subviews())
            measure(*child, where);
    }

    void oneLine(const std::string& text, const Font& font, double room, const std::string& where) {
        shown.insert(text);
        const double need = oneLineWidth(text, font);
        EXPECT_LE(need, room) << language << " " << where << ": \"" << text << "\" needs " << need
                              << " points in one line, has " << room;
    }
    void wrapped(const std::string& text, const Font& font, double width, double height, const std::string& where) {
        shown.insert(text);
        const double need = platform::ui::measureText(text, font, width, 0, LineBreakMode::WordWrap).height;
        EXPECT_LE(need, height) << language << " " << where << ": \"" << text << "\" needs " << need
                                << " points of height, has " << height;
        const std::string word = widestWord(text, font);
        EXPECT_LE(oneLineWidth(word, font), width)
            << language << " " << where << ": the word \"" << word << "\" is wider than its line";
    }

    // The home screen (the intro over it, the mode views in it) and the parents page.
    void measureScreens(const std::string& device) {
        platform::ui::Device::use(*platform::ui::DeviceProfile::named(device));
        screens::HomeViewController::registerLayoutClasses();
        window = std::make_shared<platform::ui::Window>();
        auto storyboard = platform::ui::Storyboard::named(screens::BaseViewController::storyboardName());
        auto root = storyboard->instantiateInitialViewController();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        runVirtual(0.5);
        measure(*window, device + " home");
        auto parents = storyboard->instantiateViewController("ForParentsViewController");
        ASSERT_TRUE(parents);
        measure(*parents->view(), device + " parents page");
        window.reset();
        platform::ui::Application::shared().reset();
        runVirtual(0.5);
    }

    std::string language;
    std::set<std::string> shown;
    std::shared_ptr<platform::ui::Window> window;
};

TEST_F(LocalizedFitTest, EveryTextFitsItsControlInEveryLanguage) {
    const platform::Bundle main = platform::Bundle::main();
    for (const auto& code : LocalizationManager::supportedLanguages()) {
        language = code;
        SCOPED_TRACE(code);
        shown.clear();
        LocalizationManager::sharedInstance().setLanguage(code);
        ASSERT_NE(LocalizationManager::sharedInstance().bundle().path(), main.path()) << "a folder for " << code;
        for (const char* device : {"phone-480", "phone-568", "pad"})
            measureScreens(device);

        // The alert of a refused microphone, as the walkie-talkie shows it.
        auto& strings = LocalizationManager::sharedInstance();
        auto alert = std::make_shared<platform::ui::AlertView>(strings.localizedStringForKey("Unable to record", ""),
                                                               "", std::weak_ptr<platform::ui::AlertViewDelegate>(),
                                                               strings.localizedStringForKey("OK", ""));
        alert->show();
        measure(*alert, "alert");
        alert->dismissWithClickedButtonIndex(-1, false);

        // The banners' words, on the smallest banner of each kind: the friends' (its picture
        // stretched) and the voice message's (its picture fitted, so drawn smaller).
        for (const auto& key : screens::BannerWords::keys()) {
            for (const auto& [frame, mode] :
                 {std::pair{platform::ui::Rect(0, 0, 228, 40), platform::ui::ContentMode::ScaleToFill},
                  std::pair{platform::ui::Rect(0, 0, 300, 44), platform::ui::ContentMode::ScaleAspectFit}}) {
                auto picture = std::make_shared<platform::ui::ImageView>(platform::ui::Image::named("no-wifi-error"));
                picture->setFrame(frame);
                picture->setContentMode(mode);
                screens::BannerWords words(picture);
                words.show(key);
                measure(*picture, "banner");
            }
        }

        // Every text of the language's table was measured on one of them.
        const auto data = platform::FileManager::contents(strings.bundle().path() + "/Localizable.strings");
        ASSERT_TRUE(data);
        const auto table = platform::Bundle::parseStringTable(std::string(data->begin(), data->end()));
        ASSERT_TRUE(table);
        for (const auto& [key, text] : *table)
            EXPECT_TRUE(shown.count(text)) << code << ": \"" << key << "\" is shown on no screen measured here";
    }
}

TEST_F(LocalizedFitTest, TheChannelLabelsSitOnTwoBaselines) {
    // Titles are centred in their buttons: one font and one middle is one baseline.
    platform::AudioSystem::configure(platform::AudioConfiguration::simulated());
    auto walkie = screens::WalkieTalkieView::create();
    auto face = walkie->loadFace();
    ASSERT_TRUE(face);
    const auto& buttons = walkie->channelButtons();
    using screens::WalkieTalkieView;
    for (const auto& [left, right] : {std::pair{WalkieTalkieView::kModeGirl, WalkieTalkieView::kModeBoy},
                                      std::pair{WalkieTalkieView::kModeVoiceMessage, WalkieTalkieView::kModeMultiPlayer}}) {
        const Button& a = *buttons.at(size_t(left));
        const Button& b = *buttons.at(size_t(right));
        SCOPED_TRACE(a.titleForState(platform::ui::kStateNormal) + " and " + b.titleForState(platform::ui::kStateNormal));
        EXPECT_EQ(a.font(), b.font());
        EXPECT_DOUBLE_EQ(a.frame().midY(), b.frame().midY());
        EXPECT_DOUBLE_EQ(a.frame().height(), b.frame().height());
        EXPECT_LE(a.frame().maxX(), b.frame().minX()) << "side by side, apart";
    }
}

} // namespace
