// What the FEC receive window keeps of a long stream: its packet memory must stop growing once the
// stream has shown its sizes, however long the call.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory_resource>
#include <random>

#include "engine/recovery/fec_receive_window.h"

namespace plax {
namespace {

// Counts what the pools take from the heap, for the lifetime of one test.
class CountingResource : public std::pmr::memory_resource {
 public:
  CountingResource() : previous_(std::pmr::set_default_resource(this)) {}
  ~CountingResource() override { std::pmr::set_default_resource(previous_); }

  size_t taken_bytes() const { return taken_bytes_; }

 private:
  void* do_allocate(size_t bytes, size_t alignment) override {
    taken_bytes_ += bytes;
    return previous_->allocate(bytes, alignment);
  }
  void do_deallocate(void* at, size_t bytes, size_t alignment) override {
    previous_->deallocate(at, bytes, alignment);
  }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

  std::pmr::memory_resource* const previous_;
  size_t taken_bytes_ = 0;
};

constexpr FecGroupSize kCode{8, 10};

// A thin video stream: a key frame of full packets, then packets of some 300 bytes, and now and
// then a larger one of any size up to a full packet.
class VideoUnits {
 public:
  ByteView next() {
    const size_t size = ++count_ <= kKeyFramePackets ? kFullBytes
                        : rare_(random_) == 0        ? large_(random_)
                                                     : usual_(random_);
    return ByteView(bytes_).first(size);
  }

 private:
  static constexpr int kKeyFramePackets = 30;
  static constexpr size_t kFullBytes = 1300;

  int count_ = 0;
  std::mt19937 random_{7};
  std::uniform_int_distribution<int> rare_{0, 999};
  std::uniform_int_distribution<size_t> usual_{250, 350};
  std::uniform_int_distribution<size_t> large_{350, kFullBytes};
  const Bytes bytes_ = Bytes(kFullBytes, 0x5a);
};

// Two minutes and half an hour of a stream of 150 packets a second; the window holds 640.
constexpr int kEarlyPackets = 18'000;
constexpr int kLatePackets = 270'000;

TEST(FecMemory, TheReceiveWindowStopsTakingMemoryOnceItHasSeenTheStreamsSizes) {
  const CountingResource heap;
  FecReceiveWindow window(false);
  VideoUnits units;
  const auto receive = [&](int count, uint32_t& tsn) {
    for (int i = 0; i < count; ++i, ++tsn) {
      const int index = int(tsn % uint32_t(kCode.n));
      window.insert({.tsn = tsn, .source_number = tsn, .code = kCode, .index = index},
                    units.next());
    }
  };
  uint32_t tsn = 0;
  receive(kEarlyPackets, tsn);
  const size_t early_bytes = heap.taken_bytes();
  receive(kLatePackets, tsn);
  EXPECT_EQ(heap.taken_bytes(), early_bytes);
}

}  // namespace
}  // namespace plax
