#pragma once
// Connects automatic screen events to the UI layer: once installed, every
// view controller's appearance and disappearance reaches
// TAGAutoEventTracking, after the controller's own callback has run. In a
// library of its own so that the tag manager itself does not link the UI layer.

class TAGScreenEventHook {
public:
    TAGScreenEventHook() = delete;

    // Idempotent; safe from any thread. The event mask and the data layer
    // still decide whether anything is pushed.
    static void install();
};
