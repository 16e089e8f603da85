// Logs, once a minute, how long encoding took on average in each two seconds of it.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/audio/series_summary.h"

namespace plax {

class AudioEncodeTimer {
 public:
  void add(int64_t started_ms, int64_t now_ms);

 private:
  SeriesSummary durations_ms_;
  std::vector<int> averages_ms_;
  int64_t averaged_at_ms_ = 0;
  int64_t logged_at_ms_ = 0;
};

}  // namespace plax
