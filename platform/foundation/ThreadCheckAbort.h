#pragma once
// The one message every thread check of the platform writes before it
// aborts, so that a death test and a reader of a crash log see one form:
//
//   "<object>::<method> called on <caller> but <object> <relation> <other>"
//
// where the caller and the other side are thread descriptions (see
// CurrentThread.h) or a queue's name, and the relation says what the other
// side has: "belongs to" for an owner, "is in use on" for a thread inside.

#include <string>

namespace platform {

[[noreturn]] void abortThreadCheck(const char* object, const char* method, const char* relation,
                                   const std::string& other);

} // namespace platform
