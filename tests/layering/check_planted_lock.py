#!/usr/bin/env python3
"""Fails unless Clang's lock analysis refuses each lock fault planted below.

For each plant it compiles the source as it is (it must pass) and as a
planted copy with one fault (it must fail with the analysis's own error).
The analysis, not a test run, is then what stops such a change:

- a lock held across a call out: the HTTP observer list, whose notification
  calls observers with no lock held; the HTTP session, which posts its
  delegate's invalidation with its lock let go; the analytics instance,
  which tells the dispatcher the opt-out switch unlocked;
- a member of the run loop, a timer, a source, a dispatch queue or a thread
  read without the lock that guards it, or the loop's own-thread state read
  off that thread;
- an exchange's transfer-thread state touched from the delegate's queue;
- the image cache read without its shared lock, or written under it shared;
- the run loop's lock taken while a timer's owner lock is held (the order is
  the loop's lock first), in one function or through a call into the loop;
- a sequence-bound step or member of a controller (voice message, talk to
  a character, the walkie-talkie, ...), or a model's read of its own
  values, run from a block posted to a pool thread, outside any checked
  entry point, or a getter's sequence check taken out.

Usage: check_planted_lock.py CLANG_CXX REPOSITORY_ROOT
"""

import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from functools import lru_cache


@dataclass
class Plant:
    name: str
    source: str  # the file the lock is planted in
    anchor: str  # the line of the call out the lock is planted before
    plant: str
    unit: str = ""  # what is compiled; empty: the source itself
    defines: tuple = ()
    prelude: str = ""  # put at the top of the planted source (an include the plant needs)
    replaces: bool = False  # the plant takes the anchor's place (a check taken out) instead of going before it


PLANTS = [
    Plant("the observer list's calls to its observers",
          "platform/http/ObserverList.h",
          "        for (const auto& slot : slots) {\n",
          "        platform::MutexLock planted(mutex_);\n",
          unit='#include "platform/http/ObserverList.h"\n'
               "template class platform::http_detail::ObserverList<int>;\n"),
    Plant("the session's post of its delegate's invalidation",
          "platform/http/URLSession.cpp",
          "    if (due) postInvalidation();\n}\n\nvoid URLSession::invalidateAndCancel() {\n",
          "    platform::MutexLock planted(mutex_);\n"),
    Plant("the analytics instance's word to its dispatcher",
          "Analytics/Entry/ANL.cpp",
          "    if (sender) tellOptOut(sender, optOut);\n",
          "    platform::MutexLock planted(mutex_);\n",
          defines=("WT_SEQUENCE_CHECKS=0",)),
    Plant("an unlocked read of whether the run loop's thread ended",
          "platform/runloop/RunLoop.cpp",
          "    platform::MutexLock guard(lock_);\n    return dead_;\n",
          "    if (dead_)\n        return true;\n"),
    Plant("an unlocked read of a timer's place in its loop",
          "platform/runloop/RunLoop.cpp",
          "    std::shared_ptr<Timer> keepAlive;\n",
          "    if (timer.loopState_.queued)\n        return;\n"),
    Plant("a read of the loop's modes off its own thread",
          "platform/runloop/RunLoop.cpp",
          "    Activity::shared().wake(*waiter_);\n",
          "    (void)modeStack_.size();\n"),
    Plant("an unlocked read of a source's loop",
          "platform/runloop/FileDescriptorSource.cpp",
          "    return owner() != nullptr;\n",
          "    (void)loop_.expired();\n"),
    Plant("an unlocked read of a dispatch queue's target",
          "platform/runloop/DispatchQueue.cpp",
          "    platform::MutexLock guard(lock_);\n    return target_;\n",
          "    if (!target_)\n        return nullptr;\n"),
    Plant("an unlocked read of a thread's state",
          "platform/runloop/Thread.cpp",
          "    cancelled_ = true;\n",
          "    if (state_ == State::Finished)\n        return;\n"),
    Plant("an exchange's transfer-thread count touched on the delegate's queue",
          "platform/http/TaskRun.cpp",
          "    if (!stillReporting(run.task_)) return;\n    if (delegate) {",
          "    run.bodyBytes_ = 0;\n"),
    Plant("an unlocked read of the image cache's usage",
          "webclient/views/WCAutoPurgingImageCache.cpp",
          "    platform::ReaderLock lock(lock_);\n    return currentMemoryUsage_;\n",
          "    if (currentMemoryUsage_ == 0)\n        return 0;\n",
          defines=("WT_SEQUENCE_CHECKS=1",)),
    Plant("a write to the image cache under its shared lock",
          "webclient/views/WCAutoPurgingImageCache.cpp",
          "    const auto found = cachedImages_.find(identifier);\n    return found == cachedImages_.end()",
          "    currentMemoryUsage_ = 0;\n",
          defines=("WT_SEQUENCE_CHECKS=1",)),
    Plant("a sequence-bound step called from another thread",
          "app/session/VoiceMessageController.cpp",
          "    recordingPath_ = path;\n",
          "    platform::DispatchQueue::global()->async([self = shared_from_this()] { self->setRecorded(true); });\n",
          defines=("WT_SEQUENCE_CHECKS=1",),
          prelude='#include "platform/runloop/DispatchQueue.h"\n'),
    Plant("the talk-to-me mode's state and a step of it changed on a pool thread",
          "app/session/CharacterModeController.cpp",
          "    if (mode_ != kModeWaiting)\n        return;\n    pose(Pose::kInviting);\n",
          "    platform::DispatchQueue::global()->async([self = shared_from_this()] {\n"
          "        self->mode_ = kModeNone;\n"
          "        self->stopPlayers();\n"
          "    });\n",
          defines=("WT_SEQUENCE_CHECKS=1",),
          prelude='#include "platform/runloop/DispatchQueue.h"\n'),
    Plant("the walkie-talkie's antenna wave and talk button set on a pool thread",
          "app/session/WalkieTalkieController.cpp",
          "    const uint64_t press = ++press_;\n",
          "    platform::DispatchQueue::global()->async([self = shared_from_this()] {\n"
          "        self->setAntennaWaveShown(true);\n"
          "        self->talkButtonEnabled_ = false;\n"
          "    });\n",
          defines=("WT_SEQUENCE_CHECKS=1",),
          prelude='#include "platform/runloop/DispatchQueue.h"\n'),
    Plant("the friends mode's state changed on a pool thread",
          "app/session/FriendsModeController.cpp",
          "    setState(kStateSearching);\n    watch_.start(",
          "    platform::DispatchQueue::global()->async([self = shared_from_this()] { self->setState(kStateOff); });\n",
          defines=("WT_SEQUENCE_CHECKS=1",),
          prelude='#include "platform/runloop/DispatchQueue.h"\n'),
    Plant("the multi-player session's talk announced from a pool thread",
          "app/session/WalkieTalkieSession.cpp",
          "    sendToPeersInMyChannel(peer_command::kPeerWillStartAudio);\n",
          "    platform::DispatchQueue::global()->async([self = shared_from_this()] {\n"
          "        self->sendToPeersInMyChannel(peer_command::kPeerWillStartAudio);\n"
          "        self->listeningTo_.reset();\n"
          "    });\n",
          defines=("WT_SEQUENCE_CHECKS=1",),
          prelude='#include "platform/runloop/DispatchQueue.h"\n'),
    Plant("the network manager's audio buffer emptied and its connections updated from a pool thread",
          "app/networking/NetworkManager.cpp",
          "    if (updateQueued_) return;\n",
          "    platform::DispatchQueue::global()->async([self = shared_from_this()] {\n"
          "        self->receivedAudioBuffer_.reset();\n"
          "        self->armRetryTimer();\n"
          "    });\n",
          defines=("WT_SEQUENCE_CHECKS=1",),
          prelude='#include "platform/runloop/DispatchQueue.h"\n'),
    Plant("the audio engine's recording stopped from a pool thread",
          "app/audio/AudioEngine.cpp",
          "void AudioEngine::startRecordingToDisk() {\n",
          "void AudioEngine::startRecordingToDisk() {\n"
          "    platform::DispatchQueue::global()->async([this] {\n"
          "        record_.running = false;\n"
          "        _stopRecordingToDisk();\n"
          "    });\n",
          defines=("WT_SEQUENCE_CHECKS=1",), replaces=True,
          prelude='#include "platform/runloop/DispatchQueue.h"\n'),
    Plant("the reachability's reference rescheduled from a pool thread",
          "app/services/Reachability.cpp",
          "    reachabilityRef_->scheduleWithMainRunLoop();\n    return true;\n",
          "    platform::DispatchQueue::global()->async([this] { reachabilityRef_->unscheduleFromMainRunLoop(); });\n",
          defines=("WT_SEQUENCE_CHECKS=1",),
          prelude='#include "platform/runloop/DispatchQueue.h"\n'),
    Plant("the OpenAL player's sources read from a pool thread",
          "app/audio/OpenALPlayer.cpp",
          "    alGetError();\n    alSourcePlay(source(index));\n",
          "    platform::DispatchQueue::global()->async([this, index] { alSourceStop(sources_[size_t(index)]); });\n",
          defines=("WT_SEQUENCE_CHECKS=1",),
          prelude='#include "platform/runloop/DispatchQueue.h"\n'),
    Plant("the walkie-talkie's observers read off their sequence",
          "app/screens/WalkieTalkieObserverList.h",
          "    // From now on the events go nowhere.\n",
          "    size_t plantedCount() const { return observers_.size(); }\n",
          unit='#include "app/screens/WalkieTalkieObserverList.h"\n',
          defines=("WT_SEQUENCE_CHECKS=1",)),
    Plant("an audio player's queue stopped from a pool thread",
          "platform/audio/AudioPlayer.cpp",
          "void AudioPlayer::stop() {\n",
          "void AudioPlayer::stop() {\n"
          "    platform::DispatchQueue::global()->async([self = shared_from_this()] { self->ended(); });\n",
          replaces=True,
          defines=("WT_SEQUENCE_CHECKS=1",),
          prelude='#include "platform/runloop/DispatchQueue.h"\n'),
    Plant("the walkie-talkie face's talk button read from a pool thread",
          "app/screens/WalkieTalkieView.cpp",
          "    std::weak_ptr<Button> weak = speakButton_;\n",
          "    platform::DispatchQueue::global()->async([self = shared_from_this()] { auto button = self->speakButton_; });\n",
          defines=("WT_SEQUENCE_CHECKS=1",),
          prelude='#include "platform/runloop/DispatchQueue.h"\n'),
    Plant("the home screen's finger laid out from a pool thread",
          "app/screens/HomeViewController.cpp",
          "    auto image = platform::ui::Image::named(kFingerImageName);\n",
          "    platform::DispatchQueue::global()->async([this] { fingerTranslationY_ = 0; });\n",
          defines=("WT_SEQUENCE_CHECKS=1",),
          prelude='#include "platform/runloop/DispatchQueue.h"\n'),
    Plant("the intro's doors opened from a pool thread",
          "app/screens/IntroViewController.cpp",
          "    constexpr double kCycle = 0.4;\n",
          "    platform::DispatchQueue::global()->async([this] { openDoors(); });\n",
          defines=("WT_SEQUENCE_CHECKS=1",),
          prelude='#include "platform/runloop/DispatchQueue.h"\n'),
    Plant("the promotion panel's timer dropped from a pool thread",
          "app/screens/XPromoBrowser.cpp",
          "    if (timer_)\n        timer_->invalidate();\n    timer_.reset();\n",
          "    platform::DispatchQueue::global()->async([this] { timer_.reset(); });\n",
          defines=("WT_SEQUENCE_CHECKS=1",),
          prelude='#include "platform/runloop/DispatchQueue.h"\n'),
    Plant("a mode view's idle timer dropped from a pool thread",
          "app/screens/WalkieTalkieBaseView.cpp",
          "    invalidateIdleTimer();\n}\n\nvoid WalkieTalkieBaseView::invalidateIdleTimer",
          "    platform::DispatchQueue::global()->async([this] { invalidateIdleTimer(); });\n",
          defines=("WT_SEQUENCE_CHECKS=1",),
          prelude='#include "platform/runloop/DispatchQueue.h"\n'),
    Plant("the tag dispatcher's timer dropped off its worker thread",
          "TagManager/Delivery/TAGDispatcher.cpp",
          "    const double previous = dispatchInterval_.exchange(seconds);\n",
          "    platform::DispatchQueue::global()->async([self = shared_from_this()] { self->cancelTimer(); });\n",
          defines=("WT_SEQUENCE_CHECKS=1",),
          prelude='#include "platform/runloop/DispatchQueue.h"\n'),
    Plant("the tag hit store's context read off its worker thread",
          "TagManager/Delivery/TAGDataProvider.cpp",
          "void TAGDataProvider::fetchHitsWithLimit(uint32_t limit, std::function<void(std::optional<TAGHitList>)> completion) {\n",
          "void TAGDataProvider::fetchHitsWithLimit(uint32_t limit, std::function<void(std::optional<TAGHitList>)> completion) {\n"
          "    platform::DispatchQueue::global()->async([this] { (void)context_.use_count(); });\n",
          replaces=True,
          defines=("WT_SEQUENCE_CHECKS=1",),
          prelude='#include "platform/runloop/DispatchQueue.h"\n'),
    Plant("the mail form finished from a pool thread",
          "platform/ui/MailComposeViewController.cpp",
          "    if (finished_)\n        return;\n    finished_ = true;\n",
          "    platform::DispatchQueue::global()->async([this] { finished_ = true; });\n",
          defines=("WT_SEQUENCE_CHECKS=1",),
          prelude='#include "platform/runloop/DispatchQueue.h"\n'),
    Plant("the store page's delegate read from a pool thread",
          "platform/ui/StoreProductViewController.cpp",
          "    if (auto delegate = delegate_.lock())\n        delegate->productViewControllerDidFinish(*this);\n",
          "    platform::DispatchQueue::global()->async([this] { (void)delegate_.expired(); });\n",
          defines=("WT_SEQUENCE_CHECKS=1",),
          prelude='#include "platform/runloop/DispatchQueue.h"\n'),
    Plant("the voice-message send button's state read without its sequence check",
          "app/session/VoiceMessageController.cpp",
          "bool VoiceMessageController::isSendEnabled() const {\n    WT_ASSERT_ON_SEQUENCE(sequence_, kVoiceObject);\n",
          "bool VoiceMessageController::isSendEnabled() const {\n",
          defines=("WT_SEQUENCE_CHECKS=1",), replaces=True),
    Plant("a model's own read of its values called from another thread",
          "CLDCore/Serialization/CLDMapModel.cpp",
          "    return modelWithDictionary(classObject(), dictionaryValue());\n",
          "    platform::DispatchQueue::global()->async([this] { (void)ownValueForKey(\"key\"); });\n",
          defines=("WT_SEQUENCE_CHECKS=1",),
          prelude='#include "platform/runloop/DispatchQueue.h"\n'),
    Plant("a call into the loop's rescheduling with a timer's owner lock held",
          "platform/runloop/Timer.cpp",
          "    if (auto loop = runLoop())\n        loop->rescheduleTimer(*this, date);\n",
          "    if (auto loop = runLoop()) {\n"
          "        platform::MutexLock planted(loopLock_);\n"
          "        loop->rescheduleTimer(*this, date);\n"
          "    }\n",
          replaces=True),
    Plant("a call into the loop's removal of a source with its owner lock held",
          "platform/runloop/FileDescriptorSource.cpp",
          "    if (auto loop = owner())\n        loop->removeSourceEverywhere(*this);\n",
          "    if (auto loop = owner()) {\n"
          "        platform::MutexLock planted(loopLock_);\n"
          "        loop->removeSourceEverywhere(*this);\n"
          "    }\n",
          replaces=True),
    Plant("the run loop's lock taken under a timer's owner lock",
          "platform/runloop/Timer.cpp",
          "    if (auto loop = runLoop())\n        loop->rescheduleTimer(*this, date);\n",
          "    if (auto loop = runLoop()) {\n"
          "        platform::MutexLock planted(loopLock_);\n"
          "        platform::MutexLock inverted(loop->lock_);\n"
          "    }\n"),
]


def compile_unit(compiler, plant, include_dirs):
    flags = ["-std=c++20", "-fsyntax-only", "-Wthread-safety", "-Wthread-safety-beta", "-Werror"]
    flags += [f"-D{d}" for d in plant.defines]
    flags += [f"-I{d}" for d in include_dirs]
    if not plant.unit:
        # The first include directory holds the (planted or original) source.
        done = subprocess.run([compiler, *flags, os.path.join(include_dirs[0], plant.source)],
                              capture_output=True, text=True)
        return done.returncode, done.stderr
    with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as unit:
        unit.write(plant.unit)
    try:
        done = subprocess.run([compiler, *flags, unit.name], capture_output=True, text=True)
        return done.returncode, done.stderr
    finally:
        os.unlink(unit.name)


@lru_cache(maxsize=None)
def compiles_as_it_is(compiler, root, source, unit, defines):
    """Each source compiled once as it is, however many plants it holds."""
    return compile_unit(compiler, Plant("", source, "", "", unit, defines), [root])


def check(compiler, root, plant):
    code, errors = compiles_as_it_is(compiler, root, plant.source, plant.unit, plant.defines)
    if code != 0:
        print(f"{plant.source} does not compile under the analysis:\n{errors}")
        return False
    with open(os.path.join(root, plant.source), encoding="utf-8") as source:
        text = source.read()
    if text.count(plant.anchor) != 1:
        print(f"{plant.source} no longer has the one place this check plants {plant.name} at")
        return False
    with tempfile.TemporaryDirectory() as planted_root:
        planted = os.path.join(planted_root, plant.source)
        os.makedirs(os.path.dirname(planted))
        with open(planted, "w", encoding="utf-8") as copy:
            planted_text = plant.plant if plant.replaces else plant.plant + plant.anchor
            copy.write(plant.prelude + text.replace(plant.anchor, planted_text, 1))
        code, errors = compile_unit(compiler, plant, [planted_root, root])
    if code == 0 or "-Wthread-safety" not in errors:
        print(f"{plant.name} was not refused by the analysis:\n{errors}")
        return False
    print(f"{plant.name} is refused:",
          next(l for l in errors.splitlines() if "error:" in l))
    return True


def main(compiler, root):
    # Two compilers at a time: the suites run beside this check.
    with ThreadPoolExecutor(max_workers=2) as pool:
        results = list(pool.map(lambda plant: check(compiler, root, plant), PLANTS))
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
