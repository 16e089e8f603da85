// Numbers the packets of an outgoing stream, gathers them into groups and computes each group's
// repair packets. A group has no timer: it waits for its k-th packet. Not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "engine/recovery/erasure_code.h"
#include "engine/recovery/fec_head.h"
#include "engine/recovery/fec_memory_pool.h"

namespace plax {

class FecGroupEncoder {
 public:
  struct Repair {
    FecHead head;
    ByteView bytes;  // Valid until the next call.
  };

  explicit FecGroupEncoder(bool compact_mode) : pool_(fec_pool_size(compact_mode)) {}

  // The open group goes on under `code` if that leaves room for this unit, or is left without
  // repair packets if not. When `is_complete` afterwards, drain `next_repair`.
  FecHead add_source(FecGroupSize code, ByteView unit);
  bool is_complete() const { return source_count_ > 0 && source_count_ == code_.k; }
  // Closes the group when it has no more to give.
  std::optional<Repair> next_repair();

  // Numbers a packet that belongs to no group, as a group of one.
  FecHead add_unprotected();
  void abandon_group() { source_count_ = repair_count_ = 0; }

  int source_count() const { return source_count_; }
  FecGroupSize code() const { return code_; }
  uint32_t next_tsn() const { return next_tsn_; }
  uint32_t next_source_number() const { return next_source_number_; }
  void set_next_source_number(uint32_t number) { next_source_number_ = number; }

 private:
  bool prepare_repairs();

  uint32_t next_tsn_ = 0;
  uint32_t next_source_number_ = 0;
  FecGroupSize code_;
  int source_count_ = 0;
  int repair_count_ = 0;

  FecMemoryPool pool_;
  std::vector<PooledBuffer> units_;
  std::vector<ByteView> sources_;
  // Every code used so far, by k and n: video changes its code with each frame's size.
  std::map<std::pair<int, int>, std::optional<fec_code>> codes_;
  const fec_code* matrix_ = nullptr;  // Of the group being repaired.
  Bytes repair_;
};

}  // namespace plax
