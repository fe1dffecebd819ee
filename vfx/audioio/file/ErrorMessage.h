#pragma once

namespace VFX::AudioIO {

// The result of a file operation: a constant message text, null on success.
using error_msg_t = const char*;

} // namespace VFX::AudioIO
