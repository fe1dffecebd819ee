/*
 * Keeps numbered notes of where layers were drawn before they changed, for a painter to collect
 * from the number it last saw. Each paint moves a mark to the latest number, and a layer with a
 * kept note past that mark gets no second one. Nothing is noted until painted() has named roots.
 */
#include "platform/ui/detail/ScreenDamage.h"

#include "platform/ui/Animation.h"
#include "platform/ui/Layer.h"

#include <algorithm>

namespace platform::ui::detail {

ScreenDamage& ScreenDamage::shared() {
    // Never destroyed: layers that outlive static destruction still reach it.
    static ScreenDamage* damage = new ScreenDamage;
    return *damage;
}

void ScreenDamage::noteBeforeChange(Layer& layer) {
    const Layer* root = &layer;
    while (root->superlayer()) root = root->superlayer();
    if (std::find(roots_.begin(), roots_.end(), root) == roots_.end()) return;
    // Noted since the last paint already: that note holds what the screen shows.
    for (auto note = notes_.rbegin(); note != notes_.rend() && note->first > paintedAt_; ++note)
        if (note->second.layer.lock().get() == &layer) return;
    notes_.emplace_back(++sequence_, Damage{layer.weak_from_this(), screenExtent(layer, Animation::currentTime())});
    if (notes_.size() > kKept) notes_.pop_front();
}

bool ScreenDamage::collect(uint64_t since, std::vector<Damage>& into) const {
    if (since >= sequence_) return true;
    // With notes 10 to 73 kept, a painter that saw 9 gets them all; one that saw 8 has lost note
    // 9.
    if (notes_.empty() || notes_.front().first > since + 1) return false;
    for (const auto& [sequence, damage] : notes_)
        if (sequence > since) into.push_back(damage);
    return true;
}

void ScreenDamage::painted(std::vector<const Layer*> roots) {
    paintedAt_ = sequence_;
    roots_ = std::move(roots);
}

} // namespace platform::ui::detail
