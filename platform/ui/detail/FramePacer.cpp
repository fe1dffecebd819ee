#include "platform/ui/detail/FramePacer.h"

#include "platform/ui/Animation.h"

#include "platform/runloop/Deadline.h"
#include "platform/runloop/FileDescriptorSource.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/SequenceAffinity.h"
#include "platform/runloop/Thread.h"
#include "platform/runloop/Timer.h"

#include <algorithm>
#include <vector>

namespace platform::ui::detail {

namespace {

// The pacers alive, on the main thread (a process has one window host).
// Never destroyed: layers released during static destruction still ask.
std::vector<FramePacer*>& pacers() {
    static auto* list = new std::vector<FramePacer*>;
    return *list;
}

} // namespace

FramePacer::FramePacer(int connection, std::function<void()> frame, std::function<double()> nextChange)
    : frame_(std::move(frame)), nextChange_(std::move(nextChange)) {
    WT_ASSERT_ON_MAIN_THREAD("FramePacer");
    timer_ = Timer::create(kFrameInterval, true, [this](Timer&) { this->frame(); });
    RunLoop::main()->addTimer(timer_, RunLoop::kCommonModes);
    if (connection >= 0) {
        connection_ = FileDescriptorSource::create(connection, FileDescriptorSource::Readable,
                                                   [this](unsigned) { this->frame(); });
        RunLoop::main()->addSource(connection_, RunLoop::kCommonModes);
    }
    pacers().push_back(this);
}

FramePacer::~FramePacer() {
    auto& list = pacers();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    if (connection_) connection_->invalidate();
    timer_->invalidate();
}

void FramePacer::requestFrame() {
    if (!isMainThread()) return;
    for (FramePacer* pacer : pacers()) pacer->wake();
}

void FramePacer::wake() {
    wanted_ = true;
    // Keyed on when the frame would come, not on whether one is due: a wake
    // pending for a later picture must not hold back a change made now.
    if (timer_->fireDate() > deadlineAfter(kFrameInterval)) timer_->setFireDate(deadlineAfter(0));
}

bool FramePacer::frameScheduled() const { return timer_->fireDate() != kDistantFuture; }

void FramePacer::frame() {
    wanted_ = false;
    frame_();
    // Without a connection to wait on, only the timer brings events in.
    if (!connection_ || wanted_) return;
    const double next = nextChange_();
    if (!(next > Animation::currentTime() + kFrameInterval)) { // NaN included: never a wake in the past
        // The cadence: a frame read off the connection while a later wake
        // was pending brings the timer back to it.
        const Deadline tick = deadlineAfter(kFrameInterval);
        if (timer_->fireDate() > tick) timer_->setFireDate(tick);
        return;
    }
    timer_->setFireDate(next == kNever ? kDistantFuture : Deadline(secondsToNanos(next + kWakeLate)));
}

} // namespace platform::ui::detail
