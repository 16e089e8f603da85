/*
 * Turns the records of a sender and a receiver into the figures of a call. Pictures are matched to
 * their pushes by number. Sound carries only repeating marks, so heard_blocks first resolves them
 * to block numbers and intact_blocks then drops those out of turn, before the share and the delays
 * are taken. Delays, fates and the audio share select by push time, while the freeze figures
 * select by arrival time. The freeze figures and cpu_percent rely on their lists being in time
 * order.
 */
#include "call_figures.h"

#include <algorithm>
#include <set>

#include "speech_marks.h"

namespace plax_bench {
namespace {

// The end is excluded, so two windows that meet never count the same moment twice.
bool within(int64_t time_us, Window window) {
  return time_us >= window.from_us && time_us < window.to_us;
}

// The first arrival of each intact picture, by number.
std::map<int64_t, int64_t> intact_arrivals(const std::vector<ArrivedPicture>& arrived) {
  std::map<int64_t, int64_t> first;
  for (const ArrivedPicture& picture : arrived) {
    if (picture.intact) first.try_emplace(picture.number, picture.time_us);
  }
  return first;
}

}  // namespace

// Takes a copy because nth_element reorders it. With an even count this is the upper of the two
// middle values: 10, 20, 30, 40 gives 30.
std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  const auto middle = values.begin() + long(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The window applies to the push, so a picture pushed just before its end counts even if it
// arrives after it.
std::vector<double> video_delays_ms(const MemberRecord& sender,
                                    const std::vector<ArrivedPicture>& arrived, Window window) {
  std::vector<double> delays;
  for (const auto& [number, arrival_us] : intact_arrivals(arrived)) {
    const auto pushed = sender.pushed_video_us.find(number);
    if (pushed == sender.pushed_video_us.end() || !within(pushed->second, window)) continue;
    delays.push_back(double(arrival_us - pushed->second) / 1000);
  }
  return delays;
}

int freezes(const std::vector<ArrivedPicture>& arrived, Window window) {
  std::vector<int64_t> times;
  for (const ArrivedPicture& picture : arrived) {
    if (within(picture.time_us, window)) times.push_back(picture.time_us);
  }
  // No picture at all counts as one freeze; a single picture has no gap to judge.
  if (times.size() < 2) return times.empty() ? 1 : 0;
  const double mean_us = double(times.back() - times.front()) / double(times.size() - 1);
  // The fixed margin decides for mean gaps below 75 ms, the factor above that. At a mean of 40 ms
  // the limit is max(120, 190) = 190 ms; at 100 ms it is max(300, 250) = 300 ms.
  const double limit_us = std::max(3 * mean_us, mean_us + 150'000);
  int count = 0;
  for (size_t i = 1; i < times.size(); ++i) count += double(times[i] - times[i - 1]) >= limit_us;
  return count;
}

double longest_freeze_ms(const std::vector<ArrivedPicture>& arrived, Window window) {
  int64_t last_us = window.from_us;
  int64_t longest_us = 0;
  for (const ArrivedPicture& picture : arrived) {
    if (!within(picture.time_us, window)) continue;
    longest_us = std::max(longest_us, picture.time_us - last_us);
    last_us = picture.time_us;
  }
  // The stretch from the last picture to the window's end counts too. With no picture this gives
  // the whole window.
  longest_us = std::max(longest_us, window.to_us - last_us);
  return double(longest_us) / 1000;
}

namespace {

enum class Fate { kUnseen, kIntact, kLate, kDamaged };

// The fates of the pushed pictures that came out readable, by number; the others stay unseen.
std::map<int64_t, Fate> judge_arrivals(const MemberRecord& sender,
                                       const std::vector<ArrivedPicture>& arrived) {
  std::map<int64_t, Fate> fates;
  for (const auto& [number, time_us] : sender.pushed_video_us) fates[number] = Fate::kUnseen;
  for (const ArrivedPicture& picture : arrived) {
    const auto fate = fates.find(picture.number);
    // Skips numbers the sender has no push for, which includes the negative ones of unreadable
    // pictures.
    if (fate == fates.end()) continue;
    const int64_t delay_us = picture.time_us - sender.pushed_video_us.at(picture.number);
    const Fate now = !picture.intact             ? Fate::kDamaged
                     : delay_us > kLatePictureUs ? Fate::kLate
                                                 : Fate::kIntact;
    // An intact copy outweighs a damaged one, and an early one a late one.
    if (fate->second == Fate::kUnseen || fate->second == Fate::kDamaged ||
        (fate->second == Fate::kLate && now == Fate::kIntact)) {
      fate->second = now;
    }
  }
  return fates;
}

}  // namespace

// Every pushed picture ends in exactly one of intact, damaged, incomplete and not_sent. For
// example, of 100 pushed, 90 are intact and 2 damaged, so 8 are missing. With 95 frames sent and 1
// repeat, 100 - 95 + 1 = 6 were not sent, which leaves 2. One unreadable arrival turns one of
// those into damaged, and the last is incomplete.
PictureFates picture_fates(const MemberRecord& sender, const std::vector<ArrivedPicture>& arrived,
                           const std::optional<std::vector<int64_t>>& sent_frames_us,
                           Window window) {
  PictureFates counted;
  for (const auto& [number, fate] : judge_arrivals(sender, arrived)) {
    if (!within(sender.pushed_video_us.at(number), window)) continue;
    ++counted.pushed;
    counted.late += fate == Fate::kLate;
    counted.intact += fate == Fate::kIntact || fate == Fate::kLate;
    counted.damaged += fate == Fate::kDamaged;
  }
  int missing = counted.pushed - counted.intact - counted.damaged;

  // Pictures that came out unreadable in the window, and readable ones that came out again as
  // frames of their own, as when the sender had no new picture in time.
  int unreadable = 0, repeated = 0;
  std::set<int64_t> seen;
  for (const ArrivedPicture& picture : arrived) {
    if (!within(picture.time_us, window)) continue;
    if (picture.number < 0) {
      ++unreadable;
    } else if (!seen.insert(picture.number).second && picture.intact) {
      // A repeat used up a sent frame without carrying a new picture, so it is added back when the
      // frames sent are compared with the pictures pushed.
      ++repeated;
    }
  }
  if (sent_frames_us) {
    const auto sent = std::ranges::count_if(
        *sent_frames_us, [&](int64_t time_us) { return within(time_us, window); });
    // The clamp keeps the estimate between zero and the missing pictures, since frames crossing
    // the window's ends can push the difference either way.
    counted.not_sent = std::clamp(counted.pushed - int(sent) + repeated, 0, missing);
    missing -= counted.not_sent;
  }
  // Unreadable arrivals have no number to match, so they can only explain pictures still missing,
  // and no more than there are.
  const int damaged_unreadable = std::min(unreadable, missing);
  counted.damaged += damaged_unreadable;
  counted.incomplete = missing - damaged_unreadable;
  return counted;
}

const std::vector<plax::service::SentFrame>* stream_taken(
    const std::map<plax::Command, std::vector<plax::service::SentFrame>>& streams,
    const std::vector<ArrivedPicture>& arrived, Window window) {
  const std::vector<plax::service::SentFrame>* taken = nullptr;
  // Starting below zero means the first stream is taken even if no size matches, so the result is
  // null only when there are no streams. On a tie the stream earlier in the map stays. The pointer
  // refers into `streams`, which must outlive it.
  int most_matching = -1;
  for (const auto& [command, frames] : streams) {
    std::set<std::pair<uint32_t, uint32_t>> sizes;
    for (const auto& frame : frames) {
      if (within(frame.first_us, window)) sizes.emplace(frame.width, frame.height);
    }
    const auto matching = int(std::ranges::count_if(arrived, [&](const ArrivedPicture& picture) {
      return within(picture.time_us, window) &&
             sizes.contains({uint32_t(picture.width), uint32_t(picture.height)});
    }));
    if (matching > most_matching) {
      most_matching = matching;
      taken = &frames;
    }
  }
  return taken;
}

std::vector<std::pair<int64_t, int64_t>> heard_blocks(const MemberRecord& sender,
                                                      const MemberRecord& receiver) {
  // A mark names its block modulo kMarkCount: it is the latest block with that mark pushed before
  // it was heard. Delays stay far below the 1.28 s after which marks repeat.
  const std::vector<std::pair<int64_t, int64_t>> pushed(sender.pushed_audio_us.begin(),
                                                        sender.pushed_audio_us.end());
  std::vector<std::pair<int64_t, int64_t>> heard;
  std::set<int64_t> seen;
  for (const auto& [heard_us, mark] : receiver.marks) {
    // Numbers and push times rise together.
    auto it = std::partition_point(pushed.begin(), pushed.end(),
                                   [&](const auto& entry) { return entry.second <= heard_us; });
    // Walks back from the latest block pushed by then, over at most one full cycle of marks, so
    // the first match is the latest candidate. A mark without a match is dropped.
    for (int step = 0; step < kMarkCount && it != pushed.begin(); ++step) {
      --it;
      if (it->first % kMarkCount != mark) continue;
      // Only the first hearing of a block counts; later ones would inflate its delay.
      if (seen.insert(it->first).second) heard.emplace_back(it->first, heard_us);
      break;
    }
  }
  return heard;
}

std::map<int64_t, int64_t> intact_blocks(const MemberRecord& sender, const MemberRecord& receiver) {
  const auto heard = heard_blocks(sender, receiver);
  std::vector<int64_t> order;
  order.reserve(heard.size());
  for (const auto& [block, heard_us] : heard) order.push_back(block);
  // InTurn judges the order in which blocks were heard, so it gets the numbers in that order and
  // not sorted.
  const std::set<int64_t> in_turn = InTurn(order);
  std::map<int64_t, int64_t> intact;
  for (const auto& [block, heard_us] : heard) {
    if (in_turn.contains(block)) intact.emplace(block, heard_us);
  }
  return intact;
}

double audio_intact_percent(const MemberRecord& sender, const MemberRecord& receiver,
                            Window window) {
  const auto intact = intact_blocks(sender, receiver);
  int pushed = 0, counted = 0;
  for (const auto& [block, time_us] : sender.pushed_audio_us) {
    if (!within(time_us, window)) continue;
    ++pushed;
    counted += intact.contains(block);
  }
  // Without any push in the window the share is 0, not an absent value.
  return pushed == 0 ? 0 : 100.0 * counted / pushed;
}

std::vector<double> audio_delays_ms(const MemberRecord& sender, const MemberRecord& receiver,
                                    Window window) {
  std::vector<double> delays;
  for (const auto& [block, heard_us] : intact_blocks(sender, receiver)) {
    // The lookup cannot fail, because heard_blocks takes its block numbers from this same map.
    const int64_t pushed_us = sender.pushed_audio_us.at(block);
    if (within(pushed_us, window)) delays.push_back(double(heard_us - pushed_us) / 1000);
  }
  return delays;
}

// Uses the samples just inside the window and divides by the time between them, not by the
// window's length. 500 ms of processor time between samples 2 s apart gives 25; several busy
// threads can exceed 100. Fewer than two distinct sample times in the window give no value.
std::optional<double> cpu_percent(const MemberRecord& member, Window window) {
  const CostSample* first = nullptr;
  const CostSample* last = nullptr;
  for (const CostSample& sample : member.costs) {
    if (!first && sample.time_us >= window.from_us) first = &sample;
    if (sample.time_us <= window.to_us) last = &sample;
  }
  if (!first || !last || last->time_us <= first->time_us) return std::nullopt;
  return 100.0 * double(last->cpu_us - first->cpu_us) / double(last->time_us - first->time_us);
}

double peak_rss_mb(const MemberRecord& member) {
  int64_t peak_kb = 0;
  for (const CostSample& sample : member.costs) peak_kb = std::max(peak_kb, sample.peak_rss_kb);
  return double(peak_kb) / 1024;
}

}  // namespace plax_bench
