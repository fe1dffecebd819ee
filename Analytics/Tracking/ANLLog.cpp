/*
 * Turns a function signature, a source position and a text into one log line and passes it to the
 * logger method for its level. formatLine() shortens the signature through operationName(), and
 * log() hands the line to logTo() with the shared logger. Neither log() nor logTo() compares the
 * level with the logger's own; wants() does, for callers that check first.
 */
#include "Analytics/Tracking/ANLLog.h"

#include "Analytics/Tracking/ANLShared.h"

#include <string_view>

namespace anl {

std::string operationName(const char* prettyFunction) {
    std::string_view signature(prettyFunction);
    size_t open = signature.find('(');
    std::string_view head = signature.substr(0, open);
    // The return type (if any) ends at the last blank outside template brackets.
    int depth = 0;
    size_t start = 0;
    // For "std::map<int, int> A::b(int)" the blank inside the brackets is skipped and the one
    // after them sets the start, leaving "A::b".
    for (size_t i = 0; i < head.size(); ++i) {
        char c = head[i];
        if (c == '<') ++depth;
        else if (c == '>') --depth;
        else if (c == ' ' && depth == 0) start = i + 1;
    }
    return std::string(head.substr(start));
}

std::string formatLine(const char* prettyFunction, const char* file, int line, const std::string& text) {
    std::string_view path(file);
    size_t slash = path.rfind('/');
    std::string_view fileName = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string out;
    out.reserve(64 + text.size());
    out.append(kProductName).append(" ").append(kVersion).append(" ");
    out.append(operationName(prettyFunction)).append(" (").append(fileName).append(":");
    out.append(std::to_string(line)).append("): ").append(text);
    return out;
}

void logTo(const std::shared_ptr<ANLLogger>& logger, ANLLogLevel level, const std::string& line) {
    if (!logger) return;
    switch (level) {
    case ANLLogLevel::Error: logger->error(line); break;
    case ANLLogLevel::Warning: logger->warning(line); break;
    case ANLLogLevel::Info: logger->info(line); break;
    case ANLLogLevel::Verbose: logger->verbose(line); break;
    case ANLLogLevel::None: break;
    }
}

bool wants(ANLLogLevel level) {
    std::shared_ptr<ANLLogger> logger = anl::sharedLogger();
    // Relies on more detailed levels having higher values; without a logger nothing is wanted.
    return logger && logger->logLevel() >= level;
}

void log(ANLLogLevel level, const std::string& line) { logTo(anl::sharedLogger(), level, line); }

} // namespace anl
