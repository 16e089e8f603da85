#include "engine/probe/probe_plan.h"

#include <algorithm>
#include <array>
#include <random>
#include <string_view>
#include <utility>

#include "base/clock.h"

namespace plax {
namespace {

constexpr std::array kDetectRates{130'000, 50'000, 70'000, 100'000, 130'000, 240'000, 190'000};
constexpr int kDefaultRateClass = 4;
// Each such share of the detect rate adds a probe to every tick.
constexpr int kRatePerProbe = 22'048;

constexpr int kMinDurationMs = 500;
constexpr int kMaxDurationMs = 30'000;
constexpr int kVideoIntervalMs = 60;
constexpr int kQuickTicks = 5;

constexpr size_t kQuickPayloadBytes = 50;
constexpr size_t kAudioPayloadBytes = 200;
constexpr size_t kVideoPayloadBytes = 1350;
constexpr std::string_view kAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

std::string random_text(size_t size) {
  std::minstd_rand random(static_cast<uint32_t>(now_us()));
  std::string text(size, '\0');
  for (char& letter : text) letter = kAlphabet[random() % kAlphabet.size()];
  return text;
}

int detect_rate(int rate_class) {
  const bool known = rate_class >= 0 && std::cmp_less(rate_class, kDetectRates.size());
  return kDetectRates[known ? rate_class : kDefaultRateClass];
}

}  // namespace

bool is_udp_task(int task_type) {
  return task_type == PLAX_DETECT_RELAY || task_type == PLAX_DETECT_RELAY_VIDEO ||
         task_type == PLAX_DETECT_LIVE || task_type == PLAX_DETECT_LIVE_VIDEO;
}

ProbePlan calc_udp_detect_parm(const NetDetectInfo& info) {
  ProbePlan plan;
  plan.quick = info.task_type == PLAX_DETECT_LIVE;
  plan.live = plan.quick || info.task_type == PLAX_DETECT_LIVE_VIDEO;
  plan.detect_rate = detect_rate(info.rate_class);
  if (info.duration_ms >= kMinDurationMs || (plan.quick && info.duration_ms != 0)) {
    plan.duration_ms = std::max(info.duration_ms, 0);
  }

  if (plan.quick) {
    plan.payload = kAlphabet.substr(0, kQuickPayloadBytes);
    plan.probes_per_tick = 2;
    plan.tick_count = kQuickTicks;
    plan.tail_ms = std::clamp(plan.duration_ms - kQuickTicks * plan.interval_ms, 0, plan.tail_ms);
    return plan;
  }

  if (info.task_type == PLAX_DETECT_RELAY) {
    plan.payload = random_text(kAudioPayloadBytes);
  } else {
    plan.payload = random_text(kVideoPayloadBytes);
    plan.interval_ms = kVideoIntervalMs;
    plan.probes_per_tick = plan.detect_rate / kRatePerProbe;
  }
  const int sending_ms = std::min(plan.duration_ms, kMaxDurationMs) - plan.tail_ms;
  plan.tick_count = std::max(sending_ms / plan.interval_ms, 1);
  return plan;
}

}  // namespace plax
