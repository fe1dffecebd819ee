#pragma once
// Uncaught-exception reporting. Once installed, an exception that nothing
// catches (the terminate handler) or that escapes a run-loop or queue
// callback becomes one fatal exception hit ("&t" "exception", "&exd" the
// description, "&exf" "1") sent through the default tracker. The hit is
// stored before anything else happens; then a dispatch starts and the
// reporting thread keeps its run loop going until the dispatch has ended, or
// at most 5 seconds, before the previous handler runs (a process-ending
// exception then ends the process). Only the first such exception of a
// process is reported.

#include "Analytics/Entry/ANLExceptionParser.h"

#include <exception>

class ANLExceptionHandler {
public:
    ANLExceptionHandler() = delete;

    static constexpr double kWaitSeconds = 5.0;
    static constexpr size_t kDescriptionLength = 150;

    // Installs the handler unless it is the current one (the previous
    // handler is saved once); remove() puts the previous one back when this
    // one is still current.
    static void install();
    static void remove();
    static bool isInstalled();

    // The reporting steps for one exception; false when an exception of this
    // process was already reported.
    static bool report(const ANLExceptionInfo& exception);
};
