#pragma once

namespace plax {

// The service is told the short form.
inline constexpr char kSdkShortVersion[] = "4.9.0";
inline constexpr char kSdkVersion[] = "4.9.0.0";
inline constexpr char kLiveVersion[] = "1.0.0";

}  // namespace plax
