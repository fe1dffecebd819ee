/*
 * Declares a controller that is also a text field delegate, so it can answer its own field's
 * return key.
 */
#pragma once
// The showcase's one screen: every kind of control the layer offers, wired
// from the layout file "Showcase.layout".

#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

class ShowcaseViewController : public platform::ui::ViewController, public platform::ui::TextFieldDelegate {
public:
    ShowcaseViewController();
    void viewDidLoad() override;
    bool shouldReturn(platform::ui::TextField& field) override;

private:
    void onTalkDown();
    void onTalkUp();
    void onToggle();
    void onAlert();
    void onSwipe();
    void onDialTap();

    // Bound by name in the constructor. viewDidLoad and the handlers use them without a null
    // check, so the layout has to supply the ones they touch.
    std::shared_ptr<platform::ui::Button> talkButton_, toggleButton_, alertButton_;
    std::shared_ptr<platform::ui::ActivityIndicatorView> spinner_;
    std::shared_ptr<platform::ui::Label> story_, echo_, dialLabel_;
    std::shared_ptr<platform::ui::TextField> nameField_;
    int dialTaps_ = 0;
};
