#pragma once
// Condenses an exception into a short description: its name, then "Trace:"
// and the function of each call-stack frame below the raising ones, cut to a
// maximum length.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// What the SDK knows of an exception: its name and the call stack at the
// time it was reported, one line per frame ("index image address symbol + offset").
struct ANLExceptionInfo {
    std::string name;
    std::vector<std::string> callStackSymbols;
};

class ANLExceptionParser {
public:
    ANLExceptionParser() = delete;

    // The function of one call-stack line; nothing for short lines and for
    // frames of the exception machinery itself.
    static std::optional<std::string> symbolFromStackFrame(const std::string& line);
    // The name, then the trace from the third frame on; 0 means no limit.
    static std::string exceptionDescription(const ANLExceptionInfo& exception, size_t maxLength);

    // The calling thread's call stack in the line form above, without the
    // `skip` innermost frames.
    static std::vector<std::string> currentCallStack(int skip = 0);
    // The name of the exception being handled: a platform exception's own
    // name, else the demangled type; "unknown exception" when there is none.
    static std::string currentExceptionName();
};
