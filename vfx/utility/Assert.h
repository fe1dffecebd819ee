#pragma once
// Engine checks. A failed check logs "message (line)" under the name
// "VFX SDK assertion failure" and stops the process: these guard the engine's
// own invariants and its callers' contracts, never outside input.

namespace VFX::Utility {

[[noreturn]] void assertionFailure(const char* message, unsigned line);

} // namespace VFX::Utility

#define VFX_ASSERT(condition, message)                                   \
    do {                                                                 \
        if (!(condition)) [[unlikely]]                                   \
            ::VFX::Utility::assertionFailure((message), __LINE__);       \
    } while (false)

// A check whose message is the checked condition itself.
#define VFX_VERIFY(condition) VFX_ASSERT(condition, #condition)
