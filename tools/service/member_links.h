// One impaired link per uid, shared by all of the relay's addresses.
#pragma once

#include <cstdint>
#include <map>

#include "service/environment.h"
#include "service/impaired_link.h"

namespace plax::service {

// Not thread-safe.
class MemberLinks {
 public:
  explicit MemberLinks(const Options& options)
      : seed_(options.seed), common_(options.link), own_settings_(options.member_links) {}

  // Makes the link on first use. When there are too many, the one idle for longest goes.
  DuplexLink& of(uint64_t uid);

  void set(uint64_t uid, const LinkSettings& settings);
  // For every uid that has no settings of its own.
  void set_common(const LinkSettings& settings);

 private:
  struct Entry {
    DuplexLink link;
    uint64_t last_use = 0;
  };

  const uint64_t seed_;
  LinkSettings common_;
  std::map<uint64_t, LinkSettings> own_settings_;
  std::map<uint64_t, Entry> links_;
  uint64_t uses_ = 0;
};

}  // namespace plax::service
