// What the FEC receive window keeps of a long stream: its packet memory must stop growing once the
// stream has shown its sizes, however long the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory_resource>
#include <random>
#include <vector>

#include "engine/recovery/erasure_code.h"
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

// Groups of full packets, fed to the window as the unpacker does: insert, then rebuild.
class GroupSender {
 public:
  GroupSender(FecReceiveWindow& window, FecGroupSize code) : window_(window), code_(code) {}

  // Sends the next group; the packets at `lost` indices do not arrive.
  void send_group(std::initializer_list<int> lost = {}) {
    std::vector<Bytes> sources;
    for (int i = 0; i < code_.k; ++i) sources.push_back(Bytes(kPacketBytes, uint8_t(tsn_ + i)));
    const std::vector<ByteView> views(sources.begin(), sources.end());
    const auto code = fec_code_new(code_.k, code_.n);
    for (int i = 0; i < code_.n; ++i) {
      Bytes packet = i < code_.k ? sources[size_t(i)] : Bytes(kPacketBytes);
      if (i >= code_.k) {
        ASSERT_TRUE(fec_code_encode(*code, views, i, packet));
      }
      if (std::ranges::find(lost, i) != lost.end()) continue;
      const FecHead head{.tsn = tsn_ + uint32_t(i),
                         .source_number = source_number_ + uint32_t(std::min(i, code_.k - 1)),
                         .code = code_,
                         .index = i};
      if (!window_.insert(head, packet)) continue;
      window_.rebuild(head, [&](const FecHead& source, ByteView unit) {
        EXPECT_TRUE(std::ranges::equal(unit.first(kPacketBytes), sources[size_t(source.index)]));
        ++rebuilt_;
      });
    }
    tsn_ += uint32_t(code_.n);
    source_number_ += uint32_t(code_.k);
  }

  int rebuilt() const { return rebuilt_; }

 private:
  static constexpr size_t kPacketBytes = 1200;

  FecReceiveWindow& window_;
  const FecGroupSize code_;
  uint32_t tsn_ = 0;
  uint32_t source_number_ = 0;
  int rebuilt_ = 0;
};

// The key frames of a stream: a few packets a second, so that the 640 slots take half an hour to go
// round. Once the first groups are through, the window cuts no more memory: closed groups give
// their pieces back, and only open ones hold bytes. One group in three loses a source, rebuilt.
TEST(FecMemory, AThinStreamHoldsTheBytesOfItsOpenGroupsOnly) {
  FecReceiveWindow window(false);
  GroupSender sender(window, {4, 6});
  const auto send_groups = [&](int count) {
    for (int group = 0; group < count; ++group) {
      if (group % 3 == 0) {
        sender.send_group({group % 4});
      } else {
        sender.send_group();
      }
    }
  };
  send_groups(3);
  const size_t early_bytes = window.memory().cut_bytes();
  EXPECT_LE(early_bytes, 2 * 6 * 1200 * 2);
  send_groups(600);  // Nearly six times round the ring.
  EXPECT_EQ(window.memory().cut_bytes(), early_bytes);
  EXPECT_EQ(sender.rebuilt(), 201);
}

// A sender that changes its code in the middle of a group: its first sources, under the old code,
// close the old code's group when they come late, but the new code's repair packet still needs
// them.
TEST(FecMemory, AGroupSharedByTwoCodesKeepsItsBytes) {
  FecReceiveWindow window(false);
  const FecGroupSize before{4, 6};
  const FecGroupSize after{5, 8};
  std::vector<Bytes> sources;
  for (int i = 0; i < after.k; ++i) sources.push_back(Bytes(300, uint8_t(0x40 + i)));
  const std::vector<ByteView> views(sources.begin(), sources.end());
  Bytes repair(300);
  ASSERT_TRUE(fec_code_encode(*fec_code_new(after.k, after.n), views, 5, repair));

  const auto head = [](int index, FecGroupSize code) {
    return FecHead{
        .tsn = uint32_t(index), .source_number = uint32_t(index), .code = code, .index = index};
  };
  const auto ignore = [](const FecHead&, ByteView) {};
  for (const int index : {2, 3, 0, 1}) {
    const FecHead packet = head(index, index < 2 ? before : after);
    ASSERT_TRUE(window.insert(packet, sources[size_t(index)]));
    EXPECT_EQ(window.rebuild(packet, ignore), index == 1) << index;
  }
  const FecHead last_repair{.tsn = 5, .source_number = 4, .code = after, .index = 5};
  ASSERT_TRUE(window.insert(last_repair, repair));
  int rebuilt = 0;
  EXPECT_TRUE(window.rebuild(last_repair, [&](const FecHead& source, ByteView unit) {
    EXPECT_EQ(source.index, 4);
    EXPECT_TRUE(std::ranges::equal(unit, sources[4]));
    ++rebuilt;
  }));
  EXPECT_EQ(rebuilt, 1);
}

}  // namespace
}  // namespace plax
