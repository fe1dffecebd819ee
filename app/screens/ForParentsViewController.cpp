/*
 * Shows a web page under a translated title and back button: the constructor binds the layout's
 * names to members, viewDidLoad fills in the texts and starts the page, and the back action pops
 * the screen.
 */
#include "app/screens/ForParentsViewController.h"

#include "app/screens/MakerWebPages.h"
#include "app/services/LocalizationManager.h"
#include "platform/ui/Button.h"
#include "platform/ui/ClassRegistry.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/WebView.h"

namespace screens {

void ForParentsViewController::registerLayoutClasses() {
    platform::ui::ClassRegistry::registerViewController<ForParentsViewController>("ForParentsViewController");
}

ForParentsViewController::ForParentsViewController() {
    // The layout refers to the outlet and the action by these strings, so a rename has to be made
    // on both sides.
    bindOutlet("webView", webView_, OutletKind::Required);
    bindAction("onBack:", [this](platform::ui::View* sender) { onBack(sender); });
}

void ForParentsViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    // The layout's English texts are the keys of the chosen language's strings.
    auto& strings = LocalizationManager::sharedInstance();
    // A missing or differently typed view makes the cast null and keeps the layout's own text. The
    // title is set per state, so the pressed button is translated as well.
    if (auto* back = dynamic_cast<platform::ui::Button*>(view()->viewWithIdentifier("backButton")))
        for (unsigned state : {platform::ui::kStateNormal, platform::ui::kStateHighlighted})
            back->setTitle(strings.localizedStringForKey("Back", "Back"), state);
    if (auto* title = dynamic_cast<platform::ui::Label*>(view()->viewWithIdentifier("parentsTitle")))
        title->setText(strings.localizedStringForKey("For parents", "For parents"));
    if (auto web = webView_.lock())
        web->loadRequest(platform::URLRequest(MakerWebPages::parentsURL()));
}

void ForParentsViewController::onBack(platform::ui::View*) {
    // Outside a navigation controller there is nothing to go back to, and the tap does nothing.
    if (auto* navigation = navigationController())
        navigation->popViewController(true);
}

} // namespace screens
