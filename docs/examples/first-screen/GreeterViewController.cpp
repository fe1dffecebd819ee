#include "GreeterViewController.h"

using namespace platform::ui;

GreeterViewController::GreeterViewController() {
    // Required: a storyboard that does not connect them is refused with a LayoutError naming the outlet.
    bindOutlet("greeting", greeting_, OutletKind::Required);
    bindOutlet("nameField", nameField_, OutletKind::Required);
    bindAction("onGreet:", [this](View*) { greet(); });
}

void GreeterViewController::viewDidLoad() {
    // The outlets are connected by now: what the layout file does not say is set here.
    nameField_->setPlaceholder("Your name");
    nameField_->setTextColor(Color::rgba(0.1, 0.1, 0.2));
}

void GreeterViewController::greet() {
    const std::string name = nameField_->text();
    greeting_->setText(name.empty() ? "Hello, you!" : "Hello, " + name + "!");
}
