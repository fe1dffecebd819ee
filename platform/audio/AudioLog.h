#pragma once
// Diagnostics of the audio layer, one line each on the standard error.

namespace platform {

[[gnu::format(printf, 1, 2)]] void audioLog(const char* format, ...);

} // namespace platform
