// The last packets of a stream, to be repeated in the next. Not thread-safe.
#pragma once

#include <span>
#include <utility>
#include <vector>

namespace plax {

inline constexpr int kMaxRedCount = 5;

template <typename Source>
class RedHistory {
 public:
  // Nothing is repeated before then.
  bool is_full() const { return sources_.size() == kMaxRedCount; }
  // Oldest first.
  std::span<const Source> newest(int count) const { return std::span(sources_).last(count); }

  void push(Source source) {
    if (is_full()) sources_.erase(sources_.begin());
    sources_.push_back(std::move(source));
  }

 private:
  std::vector<Source> sources_;
};

}  // namespace plax
