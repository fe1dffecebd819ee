#pragma once
// Invalid resources are what a fuzzer feeds by the million: neither the tag
// manager's log nor the message parser's own (an error line on standard
// error for each malformed message) is worth a line each. Called once, from
// LLVMFuzzerInitialize, before any input is run: it asks the fuzzer to close
// the target's standard error, which keeps its own output and the
// sanitizers' reports on a copy of it.

#include "TagManager/Util/TAGLog.h"

#include <vector>

inline void quietExpectedLogs(int* argc, char*** argv) {
    TAGLog::setLogger(nullptr);
    static std::vector<char*> arguments;
    static char closeStandardError[] = "-close_fd_mask=2";
    arguments.assign(*argv, *argv + *argc);
    arguments.push_back(closeStandardError);
    arguments.push_back(nullptr);
    *argc = int(arguments.size()) - 1;
    *argv = arguments.data();
}
