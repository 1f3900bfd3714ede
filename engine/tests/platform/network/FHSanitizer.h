// Whether this build runs under a sanitizer: limits on address space cannot be used there (the
// sanitizers' shadow memory needs far more), and their bookkeeping makes big bodies slow.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FH_TEST_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FH_TEST_UNDER_SANITIZER 1
#endif
#endif

#ifdef FH_TEST_UNDER_SANITIZER
inline constexpr bool kFHUnderSanitizer = true;
#else
inline constexpr bool kFHUnderSanitizer = false;
#endif
