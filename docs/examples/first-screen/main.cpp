// A screen of one's own on the UI layer: a label and a button that changes it.
#include "platform/ui/ApplicationHost.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"

using namespace platform::ui;

class Greeter : public ApplicationDelegate {
public:
    bool didFinishLaunching(Application&, const platform::Value&) override {
        window_ = std::make_shared<Window>();
        window_->setBackgroundColor(Color::whiteColor());
        auto label = View::make<Label>(Rect(20, 100, 280, 40));
        label->setText("Hello!");
        label->setTextAlignment(TextAlignment::Center);
        auto button = View::make<Button>(Rect(60, 200, 200, 50));
        button->setTitle("Greet me");
        button->setTitleColor(Color::rgba(0.1, 0.3, 0.8));
        button->setAccessibilityIdentifier("greetButton");
        button->addAction(ControlEvent::TouchUpInside, [label](Control&) { label->setText("Hello, you!"); });
        window_->addSubview(label);
        window_->addSubview(button);
        window_->makeKeyAndVisible();
        return true;
    }

private:
    std::shared_ptr<Window> window_;
};

int main(int argc, char** argv) {
    auto options = HostOptions::fromArguments(argc, argv);
    return options ? ApplicationHost::run(std::make_shared<Greeter>(), *options) : 2;
}
