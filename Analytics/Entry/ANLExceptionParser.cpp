/*
 * Captures an exception's name and call stack as text and shortens them for a hit.
 * currentCallStack writes each frame as blank-separated words, and symbolFromStackFrame finds the
 * function by its place among those words, so the line format and the word positions must change
 * together. exceptionDescription joins the name and the functions found. Nothing is kept between
 * calls.
 */
#include "Analytics/Entry/ANLExceptionParser.h"

#include "Analytics/Tracking/ANLStringUtil.h"

#include "platform/foundation/Exception.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <exception>
#include <execinfo.h>
#include <sstream>
#include <typeinfo>

namespace {

// Frames of the exception machinery, and frames without a name, which say
// nothing about where the exception came from.
bool isRaisingFrame(const std::string& symbol) {
    if (symbol == "???") return true;
    for (const char* prefix : {"__cxa_", "__cxxabiv1::", "std::terminate", "std::rethrow_exception", "_Unwind_",
                               "__gxx_personality"}) {
        // Searching backwards from position 0 can match only at the start, so a function that
        // merely contains such a name stays in the trace.
        if (symbol.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

std::string demangled(const char* name) {
    int status = 0;
    // The buffer returned comes from malloc and is freed here; a name that cannot be demangled,
    // such as a C function's, is used as it is.
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = status == 0 && readable ? readable : name;
    std::free(readable);
    return result;
}

// A function's qualified name without template arguments, parameters or
// blanks, so that a frame stays one short word: "platform::RunLoop::run".
std::string shortName(const std::string& demangledName) {
    std::string out;
    int angles = 0;
    for (size_t i = 0; i < demangledName.size(); ++i) {
        const char c = demangledName[i];
        // Depth counting drops nested arguments: "std::vector<std::pair<int, int>>::size() const"
        // goes to depth 2 and back to 0, and gives "std::vector::size".
        if (c == '<') ++angles;
        else if (c == '>' && angles > 0) --angles;
        else if (angles == 0 && c == '(' && demangledName.compare(i, 20, "(anonymous namespace)") != 0) break;
        else if (angles == 0 && c != ' ' && c != '\t') out += c;
    }
    return out.empty() ? demangledName : out;
}

} // namespace

std::optional<std::string> ANLExceptionParser::symbolFromStackFrame(const std::string& line) {
    std::istringstream words(line);
    std::vector<std::string> pieces;
    for (std::string piece; words >> piece;) pieces.push_back(piece);
    if (pieces.size() <= 3) return std::nullopt;
    if (isRaisingFrame(pieces[3])) return std::nullopt;
    // For "0 app 0x1f main + 24" the fifth word is "+", so "main" is returned; in "-[Foo bar] +
    // 12" the name has two words, which are joined again.
    if (pieces.size() < 5 || pieces[4] == "+") return pieces[3];
    return pieces[3] + " " + pieces[4];
}

std::string ANLExceptionParser::exceptionDescription(const ANLExceptionInfo& exception, size_t maxLength) {
    std::string result = exception.name;
    const auto& lines = exception.callStackSymbols;
    bool traced = false;
    for (size_t i = 2; i < lines.size(); ++i) {
        if (maxLength != 0 && result.size() >= maxLength) break;
        std::optional<std::string> symbol = symbolFromStackFrame(lines[i]);
        if (!symbol) continue;
        if (!traced) {
            result += "\nTrace:";
            traced = true;
        }
        result += "\n" + *symbol;
    }
    // The last function may overrun: with a limit of 150, 140 characters plus a line break and 30
    // more make 171, cut back to 150.
    if (maxLength != 0 && result.size() > maxLength) result.resize(maxLength);
    return result;
}

std::vector<std::string> ANLExceptionParser::currentCallStack(int skip) {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    std::vector<std::string> lines;
    // Frame 0 is this function, so a skip of 1 starts at frame 2, which gets the number 0 in its
    // line.
    for (int i = skip + 1; i < count; ++i) {
        Dl_info info{};
        std::string image = "???";
        std::string symbol = "???";
        uintptr_t offset = 0;
        if (::dladdr(frames[i], &info)) {
            if (info.dli_fname) {
                image = info.dli_fname;
                image = image.substr(image.rfind('/') + 1);
            }
            if (info.dli_sname) {
                symbol = shortName(demangled(info.dli_sname));
                offset = reinterpret_cast<uintptr_t>(frames[i]) - reinterpret_cast<uintptr_t>(info.dli_saddr);
            }
        }
        char line[1024];
        std::snprintf(line, sizeof line, "%-4d%-30s 0x%016" PRIxPTR " %s + %" PRIuPTR, i - skip - 1, image.c_str(),
                      reinterpret_cast<uintptr_t>(frames[i]), symbol.c_str(), offset);
        lines.emplace_back(line);
    }
    return lines;
}

std::string ANLExceptionParser::currentExceptionName() {
    std::exception_ptr current = std::current_exception();
    if (!current) return "unknown exception";
    try {
        std::rethrow_exception(current);
    } catch (const platform::Exception& exception) {
        return exception.name();
    } catch (...) {
    }
    // The handler of the rethrown exception has ended, so this asks for the type of the one the
    // caller is handling.
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? demangled(type->name()) : "unknown exception";
}
