#pragma once
// The screen: its view comes from the storyboard (resources/Main.layout), whose
// outlets and actions are bound here by name.

#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

class GreeterViewController : public platform::ui::ViewController {
public:
    GreeterViewController();
    void viewDidLoad() override;

private:
    void greet();

    std::shared_ptr<platform::ui::Label> greeting_;
    std::shared_ptr<platform::ui::TextField> nameField_;
};
