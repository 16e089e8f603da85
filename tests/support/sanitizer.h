// Whether this build runs under a sanitizer. A sanitizer's runtime keeps shadow memory and
// histories of its own and slows every access, so that resident memory, rates and times then say
// little of what the library itself keeps and costs.
#pragma once

namespace plax::test {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
inline constexpr bool kSanitized =
    __has_feature(thread_sanitizer) || __has_feature(address_sanitizer);
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace plax::test
