// The list that hands the walkie-talkie's events on: every event reaches
// every observer still there, as the same event with the same argument, in
// the order the observers were added.
#include "WalkieTalkieEventLog.h"

#include "app/screens/WalkieTalkieObserverList.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using session::WalkieTalkieObserver;
using screens::WalkieTalkieObserverList;

namespace {

// Writes its name into a shared record at each peer's connection, and may
// add another observer (held by the test) to the list the first time.
class ConnectionProbe : public WalkieTalkieObserver {
public:
    // The record is kept by reference and must outlive the probe. Several probes share one record,
    // which shows the order between observers; separate logs could not.
    ConnectionProbe(std::string name, std::vector<std::string>& heard) : name_(std::move(name)), heard_(heard) {}
    // The list is kept as a plain pointer without ownership, so it must still exist when the event
    // arrives.
    void addOnFirstEvent(WalkieTalkieObserverList& list, std::shared_ptr<WalkieTalkieObserver> next) {
        list_ = &list;
        next_ = std::move(next);
    }
    void onPeerConnected() override {
        heard_.push_back(name_);
        // std::exchange empties next_ before addObserver() runs, so a later event, or one raised
        // during the call, cannot add the same observer twice.
        if (list_ && next_)
            list_->addObserver(std::exchange(next_, nullptr));
    }

private:
    std::string name_;
    std::vector<std::string>& heard_;
    WalkieTalkieObserverList* list_ = nullptr;
    std::shared_ptr<WalkieTalkieObserver> next_;
};

} // namespace

// Each row pairs a call with the text that the event log writes for it. The calls are made on the
// list itself, which is an observer too, so a callback that it forwards wrongly or not at all
// fails in its own row. A new event needs a new row here.
TEST(WalkieTalkieObserverListTest, EveryEventReachesEachObserverStillThereAsItself) {
    struct Case {
        std::function<void(WalkieTalkieObserver&)> tell;
        std::string event;
    };
    const Case cases[] = {
        {[](WalkieTalkieObserver& o) { o.onCharacterChannelSelectedWithType(1); }, "characterChannel 1"},
        {[](WalkieTalkieObserver& o) { o.onPrepareToSpeakCharacter(0); }, "prepare 0"},
        {[](WalkieTalkieObserver& o) { o.onCharacterSpeakStarted(1); }, "speakStarted 1"},
        {[](WalkieTalkieObserver& o) { o.onCharacterSpeakStopped(0); }, "speakStopped 0"},
        {[](WalkieTalkieObserver& o) { o.onCharacterSpeakStoppedAndClipWasSilent(1); }, "silent"},
        {[](WalkieTalkieObserver& o) { o.onCharacterAudioDetected(); }, "audioDetected"},
        {[](WalkieTalkieObserver& o) { o.onEmailChannelSelected(); }, "emailChannel"},
        {[](WalkieTalkieObserver& o) { o.onVoiceRecordingWillStart(); }, "voiceWillStart"},
        {[](WalkieTalkieObserver& o) { o.onVoiceRecordingDidStart(); }, "voiceDidStart"},
        {[](WalkieTalkieObserver& o) { o.onVoiceRecordingDidFinish(); }, "voiceDidFinish"},
        {[](WalkieTalkieObserver& o) { o.onVoiceRecordingDidFinishAndClipWasSilent(); }, "voiceSilent"},
        {[](WalkieTalkieObserver& o) { o.onMultiPlayerChannelSelected(); }, "multiChannel"},
        {[](WalkieTalkieObserver& o) { o.onNetworkReceivingWillStart(); }, "receivingWillStart"},
        {[](WalkieTalkieObserver& o) { o.onNetworkReceivingDidStart(); }, "receivingDidStart"},
        {[](WalkieTalkieObserver& o) { o.onNetworkReceivingDidFinish(); }, "receivingDidFinish"},
        {[](WalkieTalkieObserver& o) { o.onNetworkSendingDidStart(); }, "sendingDidStart"},
        {[](WalkieTalkieObserver& o) { o.onNetworkSendingDidStartRemotePeerDidReceived(); }, "heard"},
        {[](WalkieTalkieObserver& o) { o.onNetworkSendingDidFinish(); }, "sendingDidFinish"},
        {[](WalkieTalkieObserver& o) { o.onNetworkSendingDidFinishRemotePeerDidFinished(); }, "heardOut"},
        {[](WalkieTalkieObserver& o) { o.onPeerConnected(); }, "peerConnected"},
        {[](WalkieTalkieObserver& o) { o.onPeerDisconnected(); }, "peerDisconnected"},
        {[](WalkieTalkieObserver& o) { o.onAllPeersDisconnected(); }, "allPeersDisconnected"},
    };
    auto first = std::make_shared<WalkieTalkieEventLog>();
    auto gone = std::make_shared<WalkieTalkieEventLog>();
    auto second = std::make_shared<WalkieTalkieEventLog>();
    WalkieTalkieObserverList list;
    list.addObserver(first);
    list.addObserver(gone);
    list.addObserver(second);
    // Releases the test's only reference to the middle observer. Its place between the other two
    // matters: the list must step over it and still reach the one behind.
    gone.reset();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        first->events.clear();
        second->events.clear();
        c.tell(list);
        // Comparing with a list of exactly one entry also catches an event that is delivered twice
        // or arrives together with another.
        EXPECT_EQ(first->events, std::vector<std::string>{c.event});
        EXPECT_EQ(second->events, std::vector<std::string>{c.event});
    }
}

// An observer may add another while it is told: the list grows under the
// pass, and the new one hears the same event after those before it.
TEST(WalkieTalkieObserverListTest, ObserversHearInTheOrderAddedEvenOneAddedMeanwhile) {
    // Declared before the probes, which hold a reference to it.
    std::vector<std::string> heard;
    auto first = std::make_shared<ConnectionProbe>("first", heard);
    auto second = std::make_shared<ConnectionProbe>("second", heard);
    // The test keeps its own reference, since the first probe gives its pointer away when it adds
    // this one.
    auto late = std::make_shared<ConnectionProbe>("late", heard);
    WalkieTalkieObserverList list;
    list.addObserver(first);
    list.addObserver(second);
    first->addOnFirstEvent(list, late);
    // The first probe writes its name and adds the late one, then the second writes, and the same
    // pass goes on to the late one. A pass that fixed its length at the start would miss it, and
    // iterators kept across the addition could become invalid.
    list.onPeerConnected();
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second", "late"}));
    heard.clear();
    // The probes are still alive here, so the silence comes from the removal and not from
    // observers that are gone.
    list.removeAllObservers();
    list.onPeerConnected();
    EXPECT_TRUE(heard.empty()) << "a list without observers tells nobody";
}
