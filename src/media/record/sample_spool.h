// Keeps samples, in order, in a nameless file until they can be written. Not thread-safe.
#pragma once

#include <filesystem>
#include <functional>

#include "base/bytes.h"
#include "base/file.h"

namespace plax {

class SampleSpool {
 public:
  // Uses the temporary folder where `folder` cannot hold a nameless file.
  explicit SampleSpool(const std::filesystem::path& folder);

  // False when the sample could not be stored; those before it are kept.
  bool Append(ByteView sample);

  // Hands over every sample until `take` returns false, and tells whether all were taken. Their
  // disk space is given back on the way, for the copy to use. Only once.
  bool Drain(const std::function<bool(ByteView)>& take);

 private:
  File file_;
  int64_t count_ = 0;
};

}  // namespace plax
