#pragma once
// The engine's log lines. Several of its texts end with a line break of
// their own; a line is never doubled.

namespace app {

[[gnu::format(printf, 1, 2)]] void engineLog(const char* format, ...);

} // namespace app
