// A member's log, as plax-bench-member wrote it, read back. Times are monotonic microseconds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

namespace plax_bench {

struct ArrivedPicture {
  int64_t time_us = 0;
  int64_t number = -1;  // -1: not a readable test picture
  bool intact = false;
  int width = 0;
  int height = 0;
};

struct CostSample {
  int64_t time_us = 0;
  int64_t cpu_us = 0;  // user and system, all threads
  int64_t rss_kb = 0;
  int64_t peak_rss_kb = 0;
};

struct RateSample {
  int64_t time_us = 0;
  int64_t video_kbps = 0;
  int64_t audio_kbps = 0;
};

struct MemberRecord {
  std::optional<int64_t> join_us, login_us, end_us;
  std::map<int64_t, int64_t> joined_us;        // By uid: when that member was announced.
  std::map<int64_t, int64_t> pushed_video_us;  // By picture number.
  std::map<int64_t, int64_t> pushed_audio_us;  // By block number.
  std::map<int64_t, std::vector<ArrivedPicture>> pictures;  // By sender.
  std::vector<std::pair<int64_t, int>> marks;               // When, which mark.
  std::vector<CostSample> costs;
  std::vector<RateSample> sent;

  static MemberRecord Read(const std::filesystem::path& path);
};

}  // namespace plax_bench
