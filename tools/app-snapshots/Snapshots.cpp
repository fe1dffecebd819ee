/*
 * Steps the main run loop for a given time and renders a view to a PNG, so callers first let
 * animations advance, then capture the state they reached.
 */
#include "Snapshots.h"

#include "platform/runloop/Deadline.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/View.h"

#include <cstdio>

void runFor(double seconds) {
    platform::RunLoop::main()->runUntil(platform::deadlineAfter(seconds));
}

bool writeSnapshot(platform::ui::View& view, const std::string& path, double scale) {
    using platform::ui::Renderer;
    const bool ok = Renderer::writePNG(Renderer::renderView(view, scale), path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.c_str());
    return ok;
}
