#pragma once
// Where changed layers were on the screen before they changed. A change of a
// layer's look (a model value, its drawing, an animation added or removed)
// notes where its subtree was drawn just before, in screen points, so that a
// painter draws again only there and where the subtree is now, not the whole
// screen. Only layers under a window root a painter showed are noted (a tree
// being built off the screen costs nothing), each once between two paints
// (the first note holds what the screen shows). The notes are kept in a ring
// of kKept: a painter that fell further behind draws the whole screen.
// Main thread only, as layers are drawn there.

#include "platform/ui/Geometry.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace platform::ui {
class Layer;
}

namespace platform::ui::detail {

// The screen points a layer's subtree covers now (animations applied, with a
// margin for smoothed edges), and the root layer it hangs from; nothing when
// it draws nothing (hidden, transparent, or under such an ancestor).
// Implemented beside the drawing it mirrors (Renderer.cpp).
struct ScreenExtent {
    const Layer* root = nullptr;
    Rect area;
};
std::optional<ScreenExtent> screenExtent(Layer& layer, double now);

struct Damage {
    std::weak_ptr<Layer> layer;
    std::optional<ScreenExtent> before; // where it was drawn when noted
};

class ScreenDamage {
public:
    static constexpr size_t kKept = 64;
    static ScreenDamage& shared();

    // Notes where `layer` is drawn now, before a change of its look.
    void noteBeforeChange(Layer& layer);
    // The sequence number of the last note.
    uint64_t latest() const { return sequence_; }
    // Appends the notes made after `since` to `into`; false (nothing appended)
    // when some of them are no longer kept.
    bool collect(uint64_t since, std::vector<Damage>& into) const;
    // A painter drew the screen of these window roots (whose changes are noted from now on).
    void painted(std::vector<const Layer*> roots);

private:
    std::deque<std::pair<uint64_t, Damage>> notes_;
    uint64_t sequence_ = 0;
    uint64_t paintedAt_ = 0; // the sequence number at the last paint
    std::vector<const Layer*> roots_; // told apart by address only, never reached
};

} // namespace platform::ui::detail
