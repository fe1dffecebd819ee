/*
 * Turns walkie-talkie events into a numbered state and tells the presenter, the statistics and the
 * shared volume service about each change. The events go through setState, which ignores a
 * repeated state and holds the side effects of entering one, so state_ is assigned nowhere else.
 * Beside it runs the search: the Wi-Fi check starts a timer, a peer's arrival stops it, and its
 * expiry brings up the invite screen. channelSelected must come first, since events are ignored or
 * change no state while the mode is off, and reset returns there.
 */
#include "app/session/FriendsModeController.h"

#include "app/session/CallIfSet.h"
#include "app/session/MainThreadDelay.h"
#include "platform/foundation/Log.h"
#include "platform/runloop/Timer.h"


namespace session {

using platform::Log;

namespace {

constexpr const char* kFriendsObject = "FriendsModeController";

} // namespace

// The constructor is private, so make_shared cannot reach it. Shared ownership is required:
// channelSelected calls shared_from_this, and the delayed steps and the timer lock weak pointers
// to this object.
std::shared_ptr<FriendsModeController> FriendsModeController::create(Services services) {
    return std::shared_ptr<FriendsModeController>(new FriendsModeController(std::move(services)));
}

// watch_ is built from services_, because the parameter has already been moved from. This relies
// on services_ being declared before watch_ in the class.
FriendsModeController::FriendsModeController(Services services)
    : services_(std::move(services)),
      watch_(services_.startWatching, services_.stopWatching, services_.currentVolume) {}

// The volume service outlives this mode, so a pause still held by an unfinished talk is given back
// here.
FriendsModeController::~FriendsModeController() {
    stopSearchTimer();
    resumeVolumeDetection();
}

void FriendsModeController::setPresenter(std::weak_ptr<FriendsModePresenter> presenter) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kFriendsObject);
    presenter_ = std::move(presenter);
}

FriendsModeController::Hooks& FriendsModeController::hooks() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kFriendsObject);
    return hooks_;
}

unsigned FriendsModeController::state() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kFriendsObject);
    return state_;
}

bool FriendsModeController::wifiConnected() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kFriendsObject);
    return wifiConnected_;
}

bool FriendsModeController::volumeTooLow() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kFriendsObject);
    return volumeTooLow_;
}

const std::optional<platform::Date>& FriendsModeController::talkStartTime() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kFriendsObject);
    return talkStart_;
}

bool FriendsModeController::isOwnTalkOn() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kFriendsObject);
    return ownTalkOn();
}

int FriendsModeController::peersConnected() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kFriendsObject);
    return connectedPeers();
}

// Used by methods that have already checked the sequence. An unset hook counts as nobody
// connected.
int FriendsModeController::connectedPeers() const {
    return hooks_.peersConnected ? hooks_.peersConnected() : 0;
}

bool FriendsModeController::isSearchTimerRunning() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kFriendsObject);
    return searchTimerRunning();
}

bool FriendsModeController::searchTimerRunning() const {
    return searchTimer_ && searchTimer_->isValid();
}

// The pending step holds only a weak pointer, so it does not keep the controller alive. It cannot
// be cancelled, and reset leaves it to run.
void FriendsModeController::later(double seconds, std::function<void(FriendsModeController&)> step) {
    std::weak_ptr<FriendsModeController> weak = weak_from_this();
    afterDelayOnMainThread(seconds, [weak, step = std::move(step)] {
        if (auto self = weak.lock())
            step(*self);
    });
}

// --- State -------------------------------------------------------------------

unsigned FriendsModeController::stateAfterTalk() const {
    return connectedPeers() >= 1 ? kStateReady : kStateSearching;
}

// A normal talk runs 2, 4, 5, 6, 7 and back to 2: 4 pauses the volume announcements and stamps the
// start, 6 reports the length, and 7 resumes the announcements. The nested call for a passing
// state goes one level deep, since stateAfterTalk gives only 1 or 2.
void FriendsModeController::setState(unsigned state) {
    if (state == state_)
        return;
    const unsigned previous = state_;
    // Assigned before the steps below because ownTalkOn reads state_: it must judge the new state,
    // not the one being left.
    state_ = state;
    Log::write("setState: state: " + std::to_string(state));
    // Volume announcements are paused only while a talk of this device is on,
    // however it ends (the volume service is shared by every mode).
    if (!ownTalkOn())
        resumeVolumeDetection();
    if (state == kStateTalking) {
        // A new talk may begin from 5 or 6 with the pause still held. The flag keeps pause and
        // resume calls paired, while the start time is stamped afresh.
        if (!pausedVolumeDetection_) {
            pausedVolumeDetection_ = true;
            callIfSet(services_.pauseVolumeDetection);
        }
        talkStart_ = platform::Date::now();
        callIfSet(services_.talkStarted);
    } else if (state == kStateTalkEnded) {
        reportTalkLength();
    }
    // Shown before passing on, so the presenter sees 7 after 6 and then 2 after 7, in that order.
    if (auto shown = presenter())
        shown->showState(state, previous);
    // The end of a talk at the peers and the end of a playback pass on at once.
    if (state == kStateTalkFinishedAtPeers || state == kStateListeningEnded)
        setState(stateAfterTalk());
}

// Called from setState, reset and the destructor; the flag makes the repeated calls harmless and
// leaves alone a service this mode never paused.
void FriendsModeController::resumeVolumeDetection() {
    if (!pausedVolumeDetection_)
        return;
    pausedVolumeDetection_ = false;
    callIfSet(services_.resumeVolumeDetection);
}

// Clearing the start time means each start yields at most one length, whether the end comes
// through state 6 or straight from sendingDidFinish.
void FriendsModeController::reportTalkLength() {
    if (!talkStart_)
        return;
    const double seconds = platform::Date::now().timeIntervalSince(*talkStart_);
    talkStart_.reset();
    callIfSet(services_.talkLasted, seconds);
}

// --- Events from the walkie-talkie -----------------------------------------------

void FriendsModeController::channelSelected() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kFriendsObject);
    setState(kStateSearching);
    watch_.start(NetworkVolumeWatch::reportsTo(shared_from_this(), &FriendsModeController::networkSettled,
                                               &FriendsModeController::volumeChanged));
    if (auto shown = presenter())
        shown->showSearching(true);
    // The volume and the Wi-Fi are both read before showBanner, which chooses from the two stored
    // values. After a reset, finding Wi-Fi here counts as a change and so starts the search timer.
    volumeTooLow_ = watch_.volumeTooLowNow();
    checkWifi();
    showBanner();
}

void FriendsModeController::peerConnected() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kFriendsObject);
    if (state_ == kStateOff)
        return;
    const int peers = connectedPeers();
    Log::write("wtFriendShow number of peers: " + std::to_string(peers));
    // Somebody came: no more searching, no invite screen.
    if (peers > 0)
        stopSearchTimer();
    if (auto shown = presenter())
        shown->showPeerJoined(peers);
    callIfSet(services_.playSound, Sound::kPeerConnected);
    // Only a searching screen becomes ready. A peer who joins during a talk or a playback must not
    // cut that state short.
    if (state_ == kStateSearching)
        setState(kStateReady);
}

// The state is left alone even if the count is now 0; going back to searching is the work of
// allPeersDisconnected.
void FriendsModeController::peerDisconnected() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kFriendsObject);
    if (state_ == kStateOff)
        return;
    const int peers = connectedPeers();
    Log::write("wtFriendHide number of peers: " + std::to_string(peers));
    if (auto shown = presenter())
        shown->showPeerLeft(peers);
    callIfSet(services_.playSound, Sound::kPeerDisconnected);
}

void FriendsModeController::allPeersDisconnected() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kFriendsObject);
    if (state_ == kStateOff)
        return;
    if (auto shown = presenter())
        shown->showAllPeersGone();
    // Only a talk of this device is aborted; while listening there is no talk
    // button to release.
    if (ownTalkOn())
        callIfSet(hooks_.abortSpeaking);
    setState(kStateSearching);
    if (auto shown = presenter())
        shown->showSearching(true);
    // A search already under way keeps its remaining time. Without Wi-Fi startSearchTimer does
    // nothing, and the timer starts once the connection returns.
    if (!searchTimerRunning())
        startSearchTimer();
}

void FriendsModeController::sendingDidStart() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kFriendsObject);
    if (state_ != kStateOff)
        setState(kStateTalking);
}

// The reports of the listeners and the end of sending belong to a talk of
// this device: after an abort (every peer gone) the state stays where it is
// and only the talk's length is still reported.
void FriendsModeController::sendingReceivedByPeer() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kFriendsObject);
    if (ownTalkOn())
        setState(kStateTalkingHeard);
}

// If the peers all leave 3 seconds into a talk and sending ends at 4, the state is already 1, so
// the else branch reports 4 seconds. The same branch serves when sendingFinishedAtPeers arrives
// first and has moved the state on.
void FriendsModeController::sendingDidFinish() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kFriendsObject);
    if (ownTalkOn())
        setState(kStateTalkEnded);
    else
        reportTalkLength();
}

void FriendsModeController::sendingFinishedAtPeers() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kFriendsObject);
    if (ownTalkOn())
        setState(kStateTalkFinishedAtPeers);
}

// An incoming talk takes over even from a local one: moving from 4 to 9 resumes the volume
// announcements, and the later end of sending then reports only the length.
void FriendsModeController::receivingWillStart() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kFriendsObject);
    if (state_ != kStateOff)
        setState(kStateIncoming);
}

void FriendsModeController::receivingDidStart() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kFriendsObject);
    if (state_ != kStateOff)
        setState(kStateListening);
}

void FriendsModeController::receivingDidFinish() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kFriendsObject);
    if (state_ != kStateOff)
        setState(kStateListeningEnded);
}

// --- The invite button -------------------------------------------------------------

void FriendsModeController::inviteHoldEnded(double seconds) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kFriendsObject);
    // Exactly 3.0 seconds already counts as a hold. The flag then swallows one short report: after
    // 3.0, the release's 0 shows no tip and clears the flag, and a following press of 1.0 shows
    // the tip.
    if (seconds >= kHoldSeconds) {
        storeOpenedByHold_ = true;
        if (tipShown_) {
            tipShown_ = false;
            if (auto shown = presenter())
                shown->showHoldTip(false);
        }
        callIfSet(hooks_.openAppStore);
        return;
    }
    Log::write("not enough seconds to hold,skip it");
    // The release after a confirmed hold reports 0 too: it shows no tip.
    if (!tipShown_ && !storeOpenedByHold_) {
        tipShown_ = true;
        if (auto shown = presenter())
            shown->showHoldTip(true);
        // Short presses while the tip is up neither show it again nor extend it, so it goes 1.5
        // seconds after the first one.
        later(kTipSeconds, [](FriendsModeController& self) {
            WT_ASSERT_ON_SEQUENCE(self.sequence_, kFriendsObject);
            self.tipShown_ = false;
            if (auto shown = self.presenter())
                shown->showHoldTip(false);
        });
    }
    storeOpenedByHold_ = false;
}

void FriendsModeController::backFromInviteScreen() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kFriendsObject);
    callIfSet(hooks_.backToDefaultMode);
}

// --- Connection and banner -----------------------------------------------------

// Only while the mode is on: a reset stops the watch, which drops a change still settling.
void FriendsModeController::networkSettled() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kFriendsObject);
    checkWifi();
    showBanner();
}

// With no reachability service the mode counts as disconnected.
void FriendsModeController::checkWifi() {
    setWifiConnected(services_.wifiReachable && services_.wifiReachable());
}

void FriendsModeController::setWifiConnected(bool connected) {
    if (connected == wifiConnected_)
        return;
    // Stored before the timer is started, because startSearchTimer returns at once while
    // wifiConnected_ is false.
    wifiConnected_ = connected;
    Log::write("wifi connected: " + std::to_string(connected ? 1 : 0));
    if (connected) {
        if (!searchTimerRunning())
            startSearchTimer();
    } else {
        stopSearchTimer();
    }
    // Hidden on either change: without Wi-Fi the search is over, and with it a new six seconds
    // must pass before the invitation is due.
    if (auto shown = presenter())
        shown->showInviteScreen(false);
}

void FriendsModeController::volumeChanged(bool tooLow) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kFriendsObject);
    volumeTooLow_ = tooLow;
    showBanner();
}

void FriendsModeController::showBanner() {
    using Banner = FriendsModePresenter::Banner;
    // Missing Wi-Fi outranks low volume: with both, kNoWifi is shown, and kLowVolume follows once
    // the connection is back if the volume is still low.
    const Banner banner = !wifiConnected_ ? Banner::kNoWifi : volumeTooLow_ ? Banner::kLowVolume : Banner::kNone;
    if (auto shown = presenter())
        shown->showBanner(banner);
}

// --- Searching -------------------------------------------------------------------

void FriendsModeController::startSearchTimer() {
    if (!wifiConnected_)
        return;
    // The old timer is invalidated first, so that two searches never run at once and an earlier
    // deadline cannot open the invite screen.
    stopSearchTimer();
    std::weak_ptr<FriendsModeController> weak = weak_from_this();
    searchTimer_ = platform::Timer::scheduled(kSearchTimeoutSeconds, false, [weak](platform::Timer&) {
        auto self = weak.lock();
        if (!self)
            return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, kFriendsObject);
        self->searchTimedOut();
    });
}

void FriendsModeController::stopSearchTimer() {
    if (searchTimer_)
        searchTimer_->invalidate();
    searchTimer_.reset();
}

void FriendsModeController::searchTimedOut() {
    stopSearchTimer();
    // The timer also starts when Wi-Fi returns, whatever the number of peers, so the count is
    // checked again here before inviting.
    if (connectedPeers() > 0)
        return;
    if (auto shown = presenter())
        shown->showInviteScreen(true);
}

// --- Reset -------------------------------------------------------------------

void FriendsModeController::reset() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kFriendsObject);
    // Going off first resumes paused announcements, tells the presenter and makes later events
    // find the mode off. If it is off already this returns early, and the cleanup below still
    // runs.
    setState(kStateOff);
    watch_.stop();
    resumeVolumeDetection();
    // Dropped without a report: a talk cut off by a reset adds no length to the statistics, even
    // if sendingDidFinish arrives afterwards.
    talkStart_.reset();
    stopSearchTimer();
    // Without the setter's steps, so that the next check counts as a change.
    wifiConnected_ = false;
}

} // namespace session
