#pragma once
// Invalid resources are what a fuzzer feeds by the million: neither the tag
// manager's log nor protobuf's own (a parse error line for each malformed
// message) is worth a line each. Called once, from LLVMFuzzerInitialize,
// before any input is run.

#include "TagManager/Util/TAGLog.h"

#include <google/protobuf/stubs/logging.h>

#include <string>

inline void quietExpectedLogs() {
    TAGLog::setLogger(nullptr);
    google::protobuf::SetLogHandler([](google::protobuf::LogLevel, const char*, int, const std::string&) {});
}
