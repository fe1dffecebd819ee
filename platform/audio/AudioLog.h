#pragma once
// Diagnostics of the audio layer, one line each in the platform log.

namespace platform {

[[gnu::format(printf, 1, 2)]] void audioLog(const char* format, ...);

} // namespace platform
