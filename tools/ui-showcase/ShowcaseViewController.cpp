/*
 * Fills in the showcase screen's behaviour. The constructor ties the layout's names to members and
 * handlers, and viewDidLoad then sets up the views behind those members. After that, touches and
 * edits reach the handlers, which mostly answer by changing a label's text.
 */
#include "ShowcaseViewController.h"

#include "platform/ui/AlertView.h"

using namespace platform::ui;

// These strings have to match the names used in the layout file, so a rename has to be made on
// both sides.
ShowcaseViewController::ShowcaseViewController() {
    bindOutlet("talkButton", talkButton_);
    bindOutlet("toggleButton", toggleButton_);
    bindOutlet("alertButton", alertButton_);
    bindOutlet("spinner", spinner_);
    bindOutlet("story", story_);
    bindOutlet("echo", echo_);
    bindOutlet("dialLabel", dialLabel_);
    bindOutlet("nameField", nameField_);
    bindAction("onTalkDown:", [this](View*) { onTalkDown(); });
    bindAction("onTalkUp:", [this](View*) { onTalkUp(); });
    bindAction("onToggle:", [this](View*) { onToggle(); });
    bindAction("onAlert:", [this](View*) { onAlert(); });
    bindAction("onSwipe:", [this](View*) { onSwipe(); });
    bindAction("onDialTap:", [this](View*) { onDialTap(); });
}

void ShowcaseViewController::viewDidLoad() {
    spinner_->startAnimating();
    nameField_->setPlaceholder("Your name");
    nameField_->setTextColor(Color::rgba(0.1, 0.1, 0.2));
    // shared_from_this needs an object already owned by a shared_ptr, so this could not be done in
    // the constructor.
    nameField_->setDelegate(std::dynamic_pointer_cast<TextFieldDelegate>(shared_from_this()));
    nameField_->addAction(ControlEvent::EditingChanged, [this](Control&) {
        echo_->setText(nameField_->text().empty() ? "Type a name above." : "Hello, " + nameField_->text() + "!");
    });
    // The alert button breathes, and still takes touches while it does.
    View::animate(0.6, 0, AnimationOptions::Repeat | AnimationOptions::Autoreverse | AnimationOptions::AllowUserInteraction,
                  [&] { alertButton_->setTransform(AffineTransform::scale(1.06)); });
}

bool ShowcaseViewController::shouldReturn(TextField& field) {
    field.resignFirstResponder();
    return true;
}

void ShowcaseViewController::onTalkDown() { story_->setText("Talking… let go of the button to send."); }

void ShowcaseViewController::onTalkUp() {
    story_->setText("Labels wrap their text into as many lines as it needs: hold the talk button, speak, and let go to "
                    "send your voice to a friend.");
}

// The button's own selected flag is the only record of the state.
void ShowcaseViewController::onToggle() { toggleButton_->setSelected(!toggleButton_->isSelected()); }

void ShowcaseViewController::onAlert() {
    // The empty weak_ptr means that no delegate is named to hear which button was chosen.
    auto alert = View::make<AlertView>("Walkie-Talkie", "Alerts have a title, a message and buttons.",
                                       std::weak_ptr<AlertViewDelegate>(), "OK", std::vector<std::string>{"Later"});
    alert->show();
}

void ShowcaseViewController::onSwipe() { dialLabel_->setText("Swiped"); }

void ShowcaseViewController::onDialTap() {
    // Counted before the text is made, so the first tap reads "Tapped once" and the second "Tapped
    // 2 times".
    ++dialTaps_;
    dialLabel_->setText(dialTaps_ == 1 ? std::string("Tapped once") : "Tapped " + std::to_string(dialTaps_) + " times");
}
