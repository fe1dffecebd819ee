#pragma once
// What a sanitizer build of the page process asks of the address sanitizer:
// memory refused under the address-space limit is an answer ("too large"),
// not a report, and freed memory is not held back past the page's budget.

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:quarantine_size_mb=16"; }
#endif
