/*
 * Runs calls between member processes over links with a set loss, delay or rate, and turns their
 * logs and the relay's samples into figures. The run functions start members through a BenchRun,
 * wait for finish() and only then read the records. call_window() cuts out the time in which the
 * members were all in the call, Flow gathers the streams within it, and a FigureSheet takes the
 * results. scenarios() gives each run its name and settings.
 */
#include "scenarios.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <thread>

#include "base/clock.h"
#include "bench_run.h"
#include "call_figures.h"
#include "figure_sheet.h"
#include "link_sampler.h"
#include "member_log.h"
#include "squeeze_plot.h"

namespace plax_bench {
namespace {

using plax::service::Impairment;
using plax::service::LinkSettings;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Used by the runs that must act at a moment within the call, run_clean and run_squeeze. The
// others go straight to finish().
constexpr auto kLoginLimit = seconds(20);
// Tells the client to estimate the bandwidth by delay (GCC) in place of BBR.
constexpr char kGccDocument[] = R"({"default":{"common":{"bwe.mode":0}}})";

// Seconds of settling, of measuring and, at the end, for what is still on its way.
struct Timing {
  int settle_s;
  int measure_s;
  int tail_s;
  int call_s() const { return settle_s + measure_s + tail_s; }
};

// A brief call lasts 2 + 3 + 1 = 6 s, a full one 5 + 10 + 1 = 16 s.
Timing timing(const BenchSettings& settings) {
  return settings.brief ? Timing{2, 3, 1} : Timing{5, 10, 1};
}

// A loss and a round trip between the two clients. A datagram crosses two links, the sender's up
// and the receiver's down, so each takes the root of the survival and a quarter of the round trip.
LinkSettings between_clients(double loss_percent, int rtt_ms, int rate_kbps = 0) {
  // For 20 % loss a link loses 100 * (1 - sqrt(0.8)), about 10.6 %, and two in a row let 0.894 *
  // 0.894 = 80 % through. A round trip crosses four links, so 100 ms make 25 ms on each.
  const double per_link = 100 * (1 - std::sqrt(1 - loss_percent / 100));
  return LinkSettings::both_ways(
      Impairment{.loss_percent = per_link, .delay_ms = rtt_ms / 4, .rate_kbps = rate_kbps});
}

// Left as it is, this is a meeting under BBR. A designated initializer changes one of the two and
// keeps the other's default.
struct CallMode {
  bool meeting = true;
  bool gcc = false;
};

std::vector<std::string> member_flags(CallMode mode, std::vector<std::string> more = {}) {
  if (mode.meeting) more.insert(more.begin(), "--meeting");
  return more;
}

plax::service::Options service_options(const LinkSettings& link) {
  plax::service::Options options;
  options.link = link;
  return options;
}

// Has to be called before the first member starts. Without `gcc` it leaves the service and the
// caches alone.
void apply_mode(BenchRun& run, CallMode mode) {
  if (!mode.gcc) return;
  // A call takes the compatibility settings that the library holds when it begins, and fetches
  // new ones for the next call: so the members start with them in their caches too.
  run.service().compat().set_document(kGccDocument);
  run.set_compat_cache(kGccDocument);
}

// The time the media counts from, and up to, for these members.
Window call_window(const BenchRun& run, const std::vector<uint64_t>& uids, Timing timing) {
  // Starts as wide as can be and is narrowed by each member to the latest login and the earliest
  // end. With logins at 3 s and 4 s, ends at 20 s and 21 s, a settling of 5 s and a tail of 1 s,
  // it runs from 9 s to 19 s. A member without an end pulls `to_us` down to 0, which leaves an
  // empty window.
  Window window{0, INT64_MAX};
  for (const uint64_t uid : uids) {
    const MemberRecord& record = run.record(uid);
    window.from_us = std::max(window.from_us, record.login_us.value_or(0));
    window.to_us = std::min(window.to_us, record.end_us.value_or(0));
  }
  window.from_us += int64_t(timing.settle_s) * 1'000'000;
  window.to_us -= int64_t(timing.tail_s) * 1'000'000;
  return window;
}

// When the sender put each frame on the wire, of the stream that the receiver took.
std::optional<std::vector<int64_t>> sent_frames_us(BenchRun& run, uint64_t from,
                                                   const std::vector<ArrivedPicture>& arrived,
                                                   Window window) {
  const auto streams = run.service().relay().sent_frames(from);
  const auto* taken = stream_taken(streams, arrived, window);
  // No value means that no stream could be matched, which is not the same as an empty list of
  // frames.
  if (!taken) return std::nullopt;
  // The relay keeps the engine's clock, the members' logs the monotonic one.
  const int64_t relay_ahead_us = plax::now_us() - now_us();
  std::vector<int64_t> times_us;
  for (const plax::service::SentFrame& frame : *taken) {
    // If the engine's clock reads 5.0 s while the monotonic one reads 3.0 s, the relay is 2.0 s
    // ahead, and a frame that it saw at 5.5 s went out at 3.5 s in the logs' time.
    times_us.push_back(frame.first_us - relay_ahead_us);
  }
  return times_us;
}

// What went from one member to the others, the worst of the streams and the delays of all.
struct Flow {
  double worst_frames = 100;
  PictureFates worst_fates;  // of the stream with the fewest pictures intact
  double worst_audio = 100;
  int freezes = 0;
  double longest_freeze_ms = 0;
  std::vector<double> video_delays;
  std::vector<double> audio_delays;

  // Adds one direction between two members. Shares keep their lowest value and the freeze its
  // longest, the counts of freezes are summed, and the delays are pooled, so that a median taken
  // later is over all the streams together.
  void add(BenchRun& run, uint64_t from, uint64_t to, Window window, bool audio) {
    const MemberRecord& sender = run.record(from);
    const MemberRecord& receiver = run.record(to);
    const auto found = receiver.pictures.find(int64_t(from));
    // Stands in for a sender from whom nothing arrived, so that the stream still counts.
    // `pictures` may refer to it, so it has to live as long as that reference.
    const std::vector<ArrivedPicture> none;
    const auto& pictures = found == receiver.pictures.end() ? none : found->second;
    const PictureFates fates =
        picture_fates(sender, pictures, sent_frames_us(run, from, pictures, window), window);
    // With `<=` a stream at exactly 100 % still sets worst_fates. With `<`, a run without any loss
    // would report the fates of no stream at all. Among equals the last one added wins.
    if (fates.percent(fates.intact) <= worst_frames) {
      worst_frames = fates.percent(fates.intact);
      worst_fates = fates;
    }
    // The namespace is spelled out because the members `freezes` and `longest_freeze_ms` hide the
    // functions of the same names.
    freezes += plax_bench::freezes(pictures, window);
    longest_freeze_ms =
        std::max(longest_freeze_ms, plax_bench::longest_freeze_ms(pictures, window));
    const auto delays = video_delays_ms(sender, pictures, window);
    video_delays.insert(video_delays.end(), delays.begin(), delays.end());
    // worst_audio then stays at its initial 100, which is no measurement, so a caller that passes
    // false should not report it.
    if (!audio) return;
    worst_audio = std::min(worst_audio, audio_intact_percent(sender, receiver, window));
    const auto heard = audio_delays_ms(sender, receiver, window);
    audio_delays.insert(audio_delays.end(), heard.begin(), heard.end());
  }
};

// The share of the pictures intact, where the others went in the stream with the fewest intact,
// and the longest freeze of all.
void add_picture_figures(FigureSheet& out, const Flow& flow) {
  // The shares below come from one stream, the one behind frames_percent, so they account for that
  // figure and are no average over the streams.
  const PictureFates& fates = flow.worst_fates;
  out.add("frames_percent", flow.worst_frames, Bad::kLow);
  out.add("not_sent_percent", fates.percent(fates.not_sent), Bad::kHigh);
  out.add("incomplete_percent", fates.percent(fates.incomplete), Bad::kHigh);
  out.add("damaged_percent", fates.percent(fates.damaged), Bad::kHigh);
  out.add("late_percent", fates.percent(fates.late), Bad::kHigh);
  out.add("longest_freeze_ms", flow.longest_freeze_ms, Bad::kHigh, 0);
}

// For calls of two, whose members have the uids 1 and 2.
Flow both_ways(BenchRun& run, Window window) {
  Flow flow;
  flow.add(run, 1, 2, window, true);
  flow.add(run, 2, 1, window, true);
  return flow;
}

bool run_clean(const BenchSettings& settings, FigureSheet& out) {
  const Timing time = timing(settings);
  BenchRun run(settings.programs, {}, settings.keep);
  const CallMode mode;
  // The second member joins a call whose first member already sends.
  run.start(1, time.call_s() + 5, member_flags(mode));
  // The pause below counts from the first member's login, so however long that took, it has had 2
  // s in the call when the second one starts.
  if (!run.wait_logged_in({1}, kLoginLimit)) {
    run.finish();
    return false;
  }
  std::this_thread::sleep_for(seconds(2));
  run.start(2, time.call_s(), member_flags(mode));
  if (!run.finish()) return false;

  // The slower of the two joins counts, from the start of joining to the login.
  double join_ms = 0;
  for (const uint64_t uid : {1, 2}) {
    const MemberRecord& record = run.record(uid);
    join_ms = std::max(join_ms, double(*record.login_us - *record.join_us) / 1000);
  }
  const MemberRecord& second = run.record(2);
  // Counted from the second member's join, so its login is part of it. It has no value if no
  // picture came. An entry in `pictures` is made together with its first picture, so front()
  // exists.
  std::optional<double> first_video_ms;
  if (const auto found = second.pictures.find(1); found != second.pictures.end()) {
    first_video_ms = double(found->second.front().time_us - *second.join_us) / 1000;
  }
  const Flow flow = both_ways(run, call_window(run, {1, 2}, time));
  out.add("join_ms", join_ms, Bad::kHigh);
  out.add("first_video_ms", first_video_ms, Bad::kHigh);
  out.add("audio_delay_ms", median(flow.audio_delays), Bad::kHigh);
  out.add("video_delay_ms", median(flow.video_delays), Bad::kHigh);
  add_picture_figures(out, flow);
  out.add("freezes", flow.freezes, Bad::kHigh);
  return true;
}

// Both members start together and send both ways over links that lose and delay alike.
// `loss_percent` is what a datagram suffers from end to end, not on one link.
bool run_loss(const BenchSettings& settings, FigureSheet& out, double loss_percent, CallMode mode,
              bool wire) {
  const Timing time = timing(settings);
  BenchRun run(settings.programs, service_options(between_clients(loss_percent, 100)),
               settings.keep);
  apply_mode(run, mode);
  // Made before the members start, so that its samples reach back to the beginning of the call.
  LinkSampler sampler(run.service().relay(), {1, 2});
  run.start(1, time.call_s(), member_flags(mode));
  run.start(2, time.call_s(), member_flags(mode));
  if (!run.finish()) return false;
  const Window window = call_window(run, {1, 2}, time);
  const Flow flow = both_ways(run, window);
  add_picture_figures(out, flow);
  out.add("audio_intact_percent", flow.worst_audio, Bad::kLow);
  out.add("video_delay_ms", median(flow.video_delays), Bad::kHigh);
  out.add("audio_delay_ms", median(flow.audio_delays), Bad::kHigh);
  out.add("freezes", flow.freezes, Bad::kHigh);
  // Only on request: the rate within the window of the busier of the two members.
  if (wire) {
    const auto samples = sampler.samples();
    double kbps = 0;
    for (const auto& [uid, series] : samples) {
      kbps = std::max(kbps, offered_kbps(series, window.from_us, window.to_us, true));
    }
    out.add("wire_kbps", kbps, Bad::kHigh);
  }
  return true;
}

// The squeeze's phases, in seconds: settling, the earlier rate, the squeeze, the recovery.
struct SqueezeTiming {
  // The order matters, as the values are given by position: {5, 8, 17, 22} settles for 5 s,
  // measures the earlier rate for 8 s, squeezes for 17 s and leaves 22 s to recover.
  int settle_s, before_s, squeezed_s, after_s;
};

// These two are the limits set on the links and also the marks that the rates are judged against
// below.
constexpr int kWideKbps = 2000;
constexpr int kNarrowKbps = 500;

// The first moment after `from_us` from which the 1 s rate stays within `limit_kbps` for `hold_s`
// (or until `to_us`), as seconds after `from_us`.
std::optional<double> settled_within(const std::vector<LinkSample>& samples, int64_t from_us,
                                     int64_t to_us, double limit_kbps, double hold_s) {
  constexpr int64_t kStepUs = 250'000, kSpanUs = 1'000'000;
  // A rate looks back over 1 s, so the first candidate lies 1 s after `from_us`; an earlier one
  // would count traffic from before the change. The answer is therefore at least 1 and moves in
  // steps of 0.25.
  for (int64_t t = from_us + kSpanUs; t <= to_us; t += kStepUs) {
    // Near the end the hold is cut short: with 17 s in all and a hold of 3 s, a candidate at 16 s
    // has to hold for only 1 s.
    const int64_t hold_end = std::min(to_us, t + int64_t(hold_s * 1e6));
    bool holds = true;
    // If the rate is too high at 1.75 s but within the limit at each step from 2 s to 5 s, the
    // candidates up to 1.75 s fail and the result is 2.
    for (int64_t u = t; u <= hold_end && holds; u += kStepUs) {
      holds = offered_kbps(samples, u - kSpanUs, u, false) <= limit_kbps;
    }
    if (holds) return double(t - from_us) / 1e6;
  }
  return std::nullopt;
}

// Changes the links' rate twice during one call and measures how fast the senders follow. The
// moments of the changes are noted here on the monotonic clock, the one that the members' logs
// use, so the two can be compared directly.
bool run_squeeze(const BenchSettings& settings, FigureSheet& out, CallMode mode) {
  const SqueezeTiming time =
      settings.brief ? SqueezeTiming{2, 2, 4, 4} : SqueezeTiming{5, 8, 17, 22};
  const auto link = [](int kbps) { return LinkSettings::both_ways(Impairment{.rate_kbps = kbps}); };
  BenchRun run(settings.programs, service_options(link(kWideKbps)), settings.keep);
  apply_mode(run, mode);
  LinkSampler sampler(run.service().relay(), {1, 2});
  // In full 5 + 8 + 17 + 22 + 2 = 54 s, in brief 14 s. The call outlasts the phases by 2 s.
  const int call_s = time.settle_s + time.before_s + time.squeezed_s + time.after_s + 2;
  run.start(1, call_s, member_flags(mode));
  run.start(2, call_s, member_flags(mode));
  // The phases are timed by sleeping from here on, so both members have to be in the call first,
  // or the settling time would be spent on the login.
  if (!run.wait_logged_in({1, 2}, kLoginLimit)) {
    run.finish();
    return false;
  }
  const int64_t start_us = now_us();
  std::this_thread::sleep_for(seconds(time.settle_s + time.before_s));
  // Read before the limit changes, here and at the release, so that no effect of a change can
  // carry an earlier time than its mark.
  const int64_t squeeze_us = now_us();
  run.service().relay().set_common_link(link(kNarrowKbps));
  std::this_thread::sleep_for(seconds(time.squeezed_s));
  const int64_t release_us = now_us();
  run.service().relay().set_common_link(link(kWideKbps));
  if (!run.finish()) return false;
  const auto samples = sampler.samples();

  // Leaves the settling out, so that the climb at the start of the call does not lower the earlier
  // rate.
  const int64_t before_us = start_us + int64_t(time.settle_s) * 1'000'000;
  // Both by the media rates that the senders report every two seconds: the wire also carries
  // padding, which probes for more and which the link's limit cuts.
  std::optional<double> adapt_s = 0, recover_s = 0, adapt_wire_s = 0;
  // Keeps the larger value, and a missing one sticks: 3 s and 5 s give 5 s, but 3 s and nothing
  // give nothing. A figure thus has a value only if both senders got there. The start at 0 lets
  // the first value through.
  const auto worst = [](std::optional<double>& so_far, std::optional<double> value) {
    so_far = so_far && value ? std::optional(std::max(*so_far, *value)) : std::nullopt;
  };
  for (const uint64_t uid : {1, 2}) {
    const auto& series = samples.at(uid);
    worst(adapt_wire_s, settled_within(series, squeeze_us, release_us, kNarrowKbps, 3));
    const MemberRecord& sender = run.record(uid);
    std::vector<double> earlier;
    std::optional<double> adapted, recovered;
    for (const RateSample& sample : sender.sent) {
      if (sample.time_us >= before_us && sample.time_us < squeeze_us) {
        earlier.push_back(double(sample.video_kbps));
      }
      // The first report within the squeeze that fits the narrow limit, with audio counted in: 430
      // + 40 kbit/s passes, 480 + 40 does not. Later reports do not change it, even if the rate
      // rises again.
      if (!adapted && sample.time_us > squeeze_us && sample.time_us <= release_us &&
          sample.video_kbps + sample.audio_kbps <= kNarrowKbps) {
        adapted = double(sample.time_us - squeeze_us) / 1e6;
      }
    }
    const double earlier_kbps =
        earlier.empty() ? 0 : std::accumulate(earlier.begin(), earlier.end(), 0.0) / earlier.size();
    for (const RateSample& sample : sender.sent) {
      // Recovered means back at four fifths of the sender's own earlier video rate: 1200 kbit/s
      // after an earlier 1500. Audio is left out on both sides of the comparison.
      if (sample.time_us > release_us && double(sample.video_kbps) >= 0.8 * earlier_kbps) {
        recovered = double(sample.time_us - release_us) / 1e6;
        break;
      }
    }
    worst(adapt_s, adapted);
    worst(recover_s, recovered);
    // These three describe the first member alone, the one whose links and video the plot shows
    // too.
    if (uid == 1) {
      out.add("earlier_video_kbps", earlier_kbps, Bad::kLow);
      out.add("earlier_wire_kbps", offered_kbps(series, before_us, squeeze_us, true), Bad::kHigh);
      out.add("squeezed_wire_kbps", offered_kbps(series, squeeze_us, release_us, true), Bad::kHigh);
    }
  }
  // The window spans the squeeze and both changes, so the picture and audio figures include the
  // damage done while the senders adapt. call_window() does not use the measuring time, hence the
  // 0.
  Window window = call_window(run, {1, 2}, {time.settle_s, 0, 1});
  const Flow flow = both_ways(run, window);
  // A sender cannot know of a change of the limit at once: from 2 s after one on.
  constexpr int64_t kNoticeUs = 2'000'000;
  // The two seconds after each change belong to no span. The narrow one of a full run thus covers
  // 15 of its 17 s.
  const std::vector<LimitSpan> limits = {{before_us, squeeze_us, kWideKbps},
                                         {squeeze_us + kNoticeUs, release_us, kNarrowKbps},
                                         {release_us + kNoticeUs, window.to_us, kWideKbps}};
  std::optional<double> peak_share;
  for (const uint64_t uid : {1, 2}) {
    const auto share = peak_offered_share(samples.at(uid), limits);
    // value_or() lets the first share found start the maximum, so there is no value only if
    // neither member gave one.
    if (share) peak_share = std::max(peak_share.value_or(*share), *share);
  }
  out.add("peak_offered_over_link", peak_share, Bad::kHigh, 2);
  out.add("adapt_s", adapt_s, Bad::kHigh);
  out.add("adapt_wire_s", adapt_wire_s, Bad::kHigh);
  out.add("recover_s", recover_s, Bad::kHigh);
  out.add("audio_intact_percent", flow.worst_audio, Bad::kLow);
  add_picture_figures(out, flow);
  // The plot is an extra: if it cannot be written, a message is printed and the run still counts
  // with its figures.
  if (!settings.plot.empty()) {
    SqueezeSeries series{.start_us = start_us,
                         .squeeze_us = squeeze_us,
                         .release_us = release_us,
                         .wide_kbps = kWideKbps,
                         .narrow_kbps = kNarrowKbps,
                         .links = samples.at(1),
                         .sender = run.record(1),
                         .receiver = run.record(2)};
    if (!draw_squeeze(series, settings.plot)) {
      std::fprintf(stderr, "plax-bench: cannot write %s\n", settings.plot.c_str());
    }
  }
  return true;
}

// Measures a call first and then, in the same BenchRun, the codecs alone and an idle library. The
// call has to be over by then, because its mean video rate becomes the codecs' bitrate.
bool run_cost(const BenchSettings& settings, FigureSheet& out) {
  const Timing time = timing(settings);
  BenchRun run(settings.programs, {}, settings.keep);
  // One way: the first member sends one layer of 1280x720 at 30 fps, the second only receives.
  run.start(1, time.call_s(),
            {"--meeting", "--size", "1280x720", "--fps", "30", "--quality", "5", "--frame-rate",
             "6", "--simulcast", "0", "--light"});
  run.start(2, time.call_s(),
            {"--meeting", "--no-video", "--no-audio", "--simulcast", "0", "--light"});
  if (!run.finish()) return false;
  const Window window = call_window(run, {1, 2}, time);
  const MemberRecord& sender = run.record(1);
  std::vector<double> rates;
  for (const RateSample& sample : sender.sent) {
    // Reports from the settling time would pull the mean down while the rate still climbs.
    if (sample.time_us >= window.from_us && sample.time_us <= window.to_us) {
      rates.push_back(double(sample.video_kbps));
    }
  }
  // Without a report in the window 1000 kbit/s is taken, so that the codecs still get a rate to
  // run at; video_kbps then shows that number too.
  const double video_kbps =
      rates.empty() ? 1000 : std::accumulate(rates.begin(), rates.end(), 0.0) / rates.size();
  const auto frames = run.record(2).pictures.find(1);
  // Counts the pictures of the whole call, intact or not, and not just those in the window.
  const double frames_received =
      frames == run.record(2).pictures.end() ? 0 : double(frames->second.size());
  // The larger of the two processes, not their sum.
  const double rss_mb = std::max(peak_rss_mb(sender), peak_rss_mb(run.record(2)));
  const auto sent_cpu = cpu_percent(sender, window);
  const auto received_cpu = cpu_percent(run.record(2), window);

  // The same codecs alone, at the rate that the call's encoder ran at; and a library that only
  // started.
  constexpr uint64_t kCodecs = 100, kIdle = 101;
  run.start_program("plax-bench-codecs", kCodecs,
                    {"--size", "1280x720", "--fps", "30", "--bitrate",
                     std::to_string(std::max(100, int(video_kbps))), "--duration",
                     std::to_string(time.measure_s + 2)});
  // Runs beside the codecs: both are started before the one finish() that waits for them.
  run.start(kIdle, 0, {"--idle", std::to_string(time.measure_s)});
  if (!run.finish()) return false;
  const MemberRecord& codecs = run.record(kCodecs);
  // The first 2 s are skipped as warming up, which is why the codecs were given 2 s more than the
  // measuring time: 12 s of running for 10 s measured.
  const auto codecs_cpu =
      cpu_percent(codecs, {codecs.costs.front().time_us + 2'000'000, codecs.costs.back().time_us});
  const MemberRecord& idle = run.record(kIdle);
  std::optional<double> idle_cpu;
  // The first sample is skipped, so it takes three to leave two different ones for the start and
  // the end of a span.
  if (idle.costs.size() >= 3) {
    idle_cpu = cpu_percent(idle, {idle.costs[1].time_us, idle.costs.back().time_us});
  }

  out.add("sender_cpu_percent", sent_cpu, Bad::kHigh);
  out.add("receiver_cpu_percent", received_cpu, Bad::kHigh);
  out.add("codecs_cpu_percent", codecs_cpu, Bad::kHigh);
  std::optional<double> ratio;
  // What the whole call costs in units of its codecs: 30 % and 20 % against 40 % give 1.25. If a
  // part is missing or the codecs show 0, there is no ratio.
  if (sent_cpu && received_cpu && codecs_cpu && *codecs_cpu > 0) {
    ratio = (*sent_cpu + *received_cpu) / *codecs_cpu;
  }
  out.add("cpu_ratio", ratio, Bad::kHigh, 2);
  out.add("rss_mb", rss_mb, Bad::kHigh);
  out.add("idle_cpu_percent", idle_cpu, Bad::kHigh);
  out.add("video_kbps", video_kbps, Bad::kLow);
  out.add("frames_received", frames_received, Bad::kLow);
  return true;
}

// Nine members who each watch the other eight, 72 streams in all. The frames figure is that of the
// worst stream, while the CPU is given as a mean and a maximum over the members.
bool run_meeting(const BenchSettings& settings, FigureSheet& out) {
  constexpr uint64_t kMembers = 9;
  const Timing time = timing(settings);
  BenchRun run(settings.programs, {}, settings.keep);
  std::vector<uint64_t> uids(kMembers);
  std::iota(uids.begin(), uids.end(), 1);
  // Everyone takes the 180-line layer of everyone else.
  for (const uint64_t uid : uids) {
    // With 200 ms between the starts the ninth member begins 1.6 s after the first. The 2 s more
    // keep the first ones in the call, so that the time common to all is not cut short.
    run.start(uid, time.call_s() + 2, {"--meeting", "--layer", "2"});
    std::this_thread::sleep_for(milliseconds(200));
  }
  if (!run.finish()) return false;
  const Window window = call_window(run, uids, time);
  Flow flow;
  std::vector<double> cpu;
  for (const uint64_t to : uids) {
    for (const uint64_t from : uids) {
      // Only video is judged here, so worst_audio is not among the figures below.
      if (from != to) flow.add(run, from, to, window, false);
    }
    if (const auto percent = cpu_percent(run.record(to), window)) cpu.push_back(*percent);
  }
  add_picture_figures(out, flow);
  out.add("video_delay_ms", median(flow.video_delays), Bad::kHigh);
  out.add("cpu_percent",
          cpu.empty() ? 0 : std::accumulate(cpu.begin(), cpu.end(), 0.0) / cpu.size(), Bad::kHigh);
  out.add("cpu_percent_max", cpu.empty() ? 0 : *std::max_element(cpu.begin(), cpu.end()),
          Bad::kHigh);
  return true;
}

}  // namespace

const std::vector<Scenario>& scenarios() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. An empty {} for the mode means a meeting under BBR, and the round trip of 100 ms is set
  // in run_loss().
  static const std::vector<Scenario> all = {
      {"clean", "two members of a meeting on a clean link", run_clean},
      {"loss", "20 % loss and 100 ms round trip, a meeting",
       [](const BenchSettings& s, FigureSheet& out) { return run_loss(s, out, 20, {}, true); }},
      {"loss-two-party", "the same in a two-party call",
       [](const BenchSettings& s, FigureSheet& out) {
         return run_loss(s, out, 20, {.meeting = false}, true);
       }},
      {"loss-gcc", "the same, a meeting under GCC",
       [](const BenchSettings& s, FigureSheet& out) {
         return run_loss(s, out, 20, {.gcc = true}, true);
       }},
      {"heavy-loss", "30 % loss and 100 ms round trip, a two-party call",
       [](const BenchSettings& s, FigureSheet& out) {
         // The last argument leaves wire_kbps out of this scenario's sheet.
         return run_loss(s, out, 30, {.meeting = false}, false);
       }},
      {"squeeze", "2000, then 500, then 2000 kbit/s, a meeting",
       [](const BenchSettings& s, FigureSheet& out) { return run_squeeze(s, out, {}); }},
      {"squeeze-two-party", "the same in a two-party call",
       [](const BenchSettings& s, FigureSheet& out) {
         return run_squeeze(s, out, {.meeting = false});
       }},
      {"squeeze-gcc", "the same, a meeting under GCC",
       [](const BenchSettings& s, FigureSheet& out) { return run_squeeze(s, out, {.gcc = true}); }},
      {"cost", "1280x720 at 30 fps one way, against the codecs alone; and an idle library",
       run_cost},
      {"meeting", "nine members, each taking the low layers of the others", run_meeting},
  };
  return all;
}

}  // namespace plax_bench
