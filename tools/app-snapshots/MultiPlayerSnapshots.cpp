// The multi-player screen over the walkie-talkie, as the root screen lays
// them out on a phone: searching, a friend talking, the invite screen.
#include "Snapshots.h"

#include "app/controls/ChannelSelector.h"
#include "app/screens/MultiPlayerView.h"
#include "app/screens/WalkieTalkieView.h"
#include "platform/http/Reachability.h"
#include "platform/runloop/Deadline.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"

#include <cstdio>
#include <string>

using namespace platform::ui;

namespace {

// The pictures show a device on a Wi-Fi network, whatever this machine has.
class OnWifi : public platform::ReachabilityProvider {
public:
    std::optional<uint32_t> flags(const platform::ReachabilityTarget&) override {
        return platform::kReachabilityFlagReachable | platform::kReachabilityFlagIsDirect;
    }
    // The flags never change, so the listener is dropped and a fixed id is enough; removal has
    // nothing to undo.
    int addChangeListener(std::function<void()>) override { return 1; }
    void removeChangeListener(int) override {}
};

} // namespace

// Draws three pictures from one view by moving it through its callbacks by hand, with a local peer
// count in place of a real session. A picture that fails to write clears the result but does not
// stop the later ones.
bool snapshotMultiPlayer(Window& window, const std::string& out) {
    platform::Reachability::setProvider(std::make_shared<OnWifi>());
    auto screen = std::make_shared<View>(Rect{0, 0, 320, 568});
    screen->setBackgroundColor(Color::rgba(0.85, 0.93, 1.0));
    window.addSubview(screen);

    // The walkie-talkie shows the multi-player channel (its networking is not started).
    auto walkie = screens::WalkieTalkieView::create();
    auto face = walkie->loadFace();
    face->setCenter({160, 292});
    screen->addSubview(face);
    // The button is marked directly, without the usual selection call, so the dial has to be
    // turned to the matching angle separately.
    walkie->channelButtons()[screens::WalkieTalkieView::kModeMultiPlayer]->setSelected(true);
    walkie->channelSelector()->dial()->setTransform(AffineTransform::rotation(
        screens::WalkieTalkieView::channelRadians()[screens::WalkieTalkieView::kModeMultiPlayer]));
    walkie->updateSpeakEnabled(false);

    int peers = 0;
    auto multi = screens::MultiPlayerView::loadFromNib();
    multi->setFrame(screen->bounds());
    // The block holds `peers` by reference, so the count must be changed before the callback that
    // makes the view ask for it, as is done below.
    multi->setOnGetNumberOfPeersConnected([&peers] { return peers; });
    screen->addSubview(multi);

    bool ok = true;
    multi->onMultiPlayerChannelSelected();
    runFor(0.5);
    ok &= writeSnapshot(*screen, out + "/multi-searching.png");

    peers = 1;
    multi->onPeerConnected();
    runFor(0.5);
    multi->onNetworkReceivingWillStart();
    multi->onNetworkReceivingDidStart();
    runFor(0.6);
    ok &= writeSnapshot(*screen, out + "/multi-friend-talking.png");

    // Goes back to the start so that the channel can be selected again with no peers. The same
    // selection gave the searching picture after 0.5 s; left alone for 6.5 s it gives the invite
    // screen.
    multi->reset();
    peers = 0;
    multi->onMultiPlayerChannelSelected();
    runFor(6.5);
    ok &= writeSnapshot(*screen, out + "/multi-invite.png");

    multi->reset();
    screen->removeFromSuperview();
    // Takes the fixed provider out again, so later pictures do not depend on it.
    platform::Reachability::setProvider(nullptr);
    return ok;
}
