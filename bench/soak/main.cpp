// plax-bench-soak: three plax-call members in a meeting on a plax-service with 5 % loss each way,
// for half an hour. The members' resident memory is read from /proc every ten seconds; its growth
// is counted from minute 2, when caches and buffers have filled.
//
//   plax-bench-soak [--minutes N] [--keep]
// prints `scenario soak`, `minutes`, `rss_minute2_kb`, `rss_end_kb`, `rss_growth_percent` (the most
// of the three members), `audio_seconds_min` and `audio_share_of_call` from what the members heard,
// and the delay from pushing a picture to its callback at another member: `delay_minute2_ms` and
// `delay_end_ms` (the median from minute 2 and that of the last whole minutes, over one minute, or
// three in a half-hour call; the most of the six pairs of sender and receiver) and
// `delay_growth_percent` (the most of the six), then the three figures of each pair as
// `delay_S_to_R_minute2_ms`, `delay_S_to_R_end_ms` and `delay_S_to_R_growth_percent`, and the
// pair's trend from minute 2 to the end (the steepest as `delay_trend_ms_per_10_minutes`) as
// `delay_S_to_R_trend_ms_per_10_minutes` (the slope of a straight line through every minute's
// median, which a buffer that only grows would lift, and the wander of a few minutes' medians
// hardly does). Beside them, `delay_S_to_R_minute_sd_ms` (the standard deviation of the minute
// medians from minute 2, the largest as `delay_minute_sd_ms`) and
// `delay_S_to_R_minute_autocorrelation` (of each minute's median with the next's): medians that
// wander by chance from minute to minute, around a steady level, show a spread but no
// autocorrelation, while a delay that drifts for minutes shows both. `--keep` leaves the members'
// reports and logs in the folder that `kept_folder` names, with each member's memory map as the
// kernel counts it (`smaps-UID-minute2.txt` and `smaps-UID-end.txt`, from the samples that the
// growth compares), to show which mappings grew.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

pid_t spawn(std::vector<std::string> command) {
  std::vector<char*> argv;
  for (auto& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : 0;
}

long rss_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Leaves a copy of the member's memory map, mapping by mapping, in `to`.
void copy_smaps(pid_t pid, const std::filesystem::path& to) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::ofstream(to) << smaps.rdbuf();
}

// The number after "key": in a report.
double number_of(const std::string& text, const std::string& key) {
  const size_t at = text.find("\"" + key + "\":");
  return at == std::string::npos ? 0 : std::atof(text.c_str() + at + key.size() + 3);
}

// From a member's report, the medians of `arrival_minus_pace_ms` by minute that it holds for the
// pictures of `sender`.
std::vector<std::pair<int, double>> paced_arrivals(const std::string& report, int sender) {
  std::vector<std::pair<int, double>> medians;
  const size_t member = report.find("\"" + std::to_string(sender) + "\":{\"frames\"");
  if (member == std::string::npos) return medians;
  const std::string key = "\"arrival_minus_pace_ms\":[";
  size_t at = report.find(key, member);
  if (at == std::string::npos) return medians;
  at += key.size();
  while (at < report.size() && report[at] == '[') {
    char* end = nullptr;
    const long minute = std::strtol(report.c_str() + at + 1, &end, 10);
    if (*end != ',') break;
    const double offset = std::strtod(end + 1, &end);
    medians.emplace_back(int(minute), offset);
    at = size_t(end - report.c_str()) + 1;  // past ']'
    if (at < report.size() && report[at] == ',') ++at;
  }
  return medians;
}

// The slope of the least-squares line through the minute medians from minute `first` on, in ms a
// minute; none with fewer than two.
std::optional<double> trend_from(const std::vector<std::pair<int, double>>& medians, int first) {
  double count = 0, sum_x = 0, sum_y = 0, sum_xx = 0, sum_xy = 0;
  for (const auto& [minute, value] : medians) {
    if (minute < first) continue;
    count += 1;
    sum_x += minute;
    sum_y += value;
    sum_xx += double(minute) * minute;
    sum_xy += minute * value;
  }
  const double spread = count * sum_xx - sum_x * sum_x;
  if (count < 2 || spread <= 0) return std::nullopt;
  return (count * sum_xy - sum_x * sum_y) / spread;
}

// The standard deviation of the minute medians from minute `first` on, and the correlation of each
// minute's median with the next one's (0 when they do not vary).
struct Spread {
  double sd_ms = 0;
  double autocorrelation = 0;
};

Spread spread_from(const std::vector<std::pair<int, double>>& medians, int first) {
  std::vector<double> values;
  for (const auto& [minute, value] : medians) {
    if (minute >= first) values.push_back(value);
  }
  if (values.size() < 2) return {};
  double mean = 0;
  for (const double value : values) mean += value / double(values.size());
  double squares = 0, products = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    squares += (values[i] - mean) * (values[i] - mean);
    if (i + 1 < values.size()) products += (values[i] - mean) * (values[i + 1] - mean);
  }
  if (squares <= 0) return {};
  return {std::sqrt(squares / double(values.size())), products / squares};
}

// The median of the minute medians from minute `first` to `last`; none without any.
std::optional<double> median_over(const std::vector<std::pair<int, double>>& medians, int first,
                                  int last) {
  std::vector<double> values;
  for (const auto& [minute, value] : medians) {
    if (minute >= first && minute <= last) values.push_back(value);
  }
  if (values.empty()) return std::nullopt;
  std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int minutes = 30;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--minutes") && i + 1 < argc) {
      minutes = std::max(3, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--keep")) {
      keep = true;
    } else {
      std::fprintf(stderr, "usage: plax-bench-soak [--minutes N] [--keep]\n");
      return 2;
    }
  }
  char folder_name[] = "/tmp/plax-soak-XXXXXX";
  if (!mkdtemp(folder_name)) return 1;
  const std::filesystem::path folder = folder_name;
  const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
  const std::string settings = (folder / "server.json").string();

  const pid_t service =
      spawn({(bin / "plax-service").string(), "--settings-out", settings, "--loss", "5"});
  for (int i = 0; i < 500 && !std::filesystem::exists(settings); ++i)
    std::this_thread::sleep_for(20ms);
  const int duration_s = minutes * 60;
  std::vector<pid_t> members;
  for (const int uid : {1, 2, 3}) {
    members.push_back(spawn({(bin / "plax-call").string(), "--settings", settings, "--channel",
                             "soak", "--uid", std::to_string(uid), "--meeting", "--quiet",
                             "--duration", std::to_string(duration_s), "--report",
                             (folder / ("report-" + std::to_string(uid) + ".json")).string(),
                             "--data", (folder / ("data-" + std::to_string(uid))).string()}));
  }
  // Samples until 20 s before the members leave.
  std::vector<long> at_minute2(members.size());
  std::vector<long> at_end(members.size());
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(10s);
    const auto elapsed_s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    if (elapsed_s > duration_s - 20) break;
    // The sampling stops within the next two samples; the later copy is the end's.
    const bool last_sample = elapsed_s + 20 > duration_s - 20;
    for (size_t i = 0; i < members.size(); ++i) {
      const long rss = rss_kb(members[i]);
      const std::string uid = std::to_string(i + 1);
      if (elapsed_s >= 120 && at_minute2[i] == 0) {
        at_minute2[i] = rss;
        if (keep) copy_smaps(members[i], folder / ("smaps-" + uid + "-minute2.txt"));
      }
      if (rss > 0) at_end[i] = rss;
      if (keep && last_sample) copy_smaps(members[i], folder / ("smaps-" + uid + "-end.txt"));
    }
  }
  for (const pid_t member : members) waitpid(member, nullptr, 0);
  kill(service, SIGTERM);
  waitpid(service, nullptr, 0);

  double growth_percent = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    if (at_minute2[i] > 0) {
      growth_percent = std::max(growth_percent,
                                100.0 * double(at_end[i] - at_minute2[i]) / double(at_minute2[i]));
    }
  }
  double audio_seconds_min = 1e9;
  std::vector<std::string> reports;
  for (const int uid : {1, 2, 3}) {
    std::ostringstream text;
    text << std::ifstream(folder / ("report-" + std::to_string(uid) + ".json")).rdbuf();
    reports.push_back(text.str());
    audio_seconds_min = std::min(audio_seconds_min, number_of(text.str(), "audio_seconds"));
  }
  // A picture's delay is its arrival less its sender's pace: arrival - number * interval, less the
  // moment at which the sender began to push.
  double delay_minute2 = 0;
  double delay_end = 0;
  double delay_growth_percent = 0;
  bool delays_measured = true;
  // Each pair's figures, printed beside the worst, so that a growing pair shows which one it is.
  struct PairDelay {
    int sender;
    int receiver;
    double minute2_ms;
    double end_ms;
    double growth_percent;
    double trend_ms_per_10_minutes;
    Spread spread;
  };
  std::vector<PairDelay> pair_delays;
  for (int receiver = 1; receiver <= 3; ++receiver) {
    for (int sender = 1; sender <= 3; ++sender) {
      if (sender == receiver) continue;
      const double push_start = number_of(reports[size_t(sender - 1)], "push_start_ms");
      const auto medians = paced_arrivals(reports[size_t(receiver - 1)], sender);
      const int last = medians.empty() ? 0 : medians.back().first;
      // A minute's median moves by some ms with the loss; a long call compares a few minutes.
      const int window = std::max(1, (last - 2) / 8);
      const auto early = median_over(medians, 2, 1 + window);
      const auto late = median_over(medians, last + 1 - window, last);
      if (push_start <= 0 || last <= 2 || !early || !late) {
        delays_measured = false;
        continue;
      }
      const double start_ms = *early - push_start;
      const double end_ms = *late - push_start;
      delay_minute2 = std::max(delay_minute2, start_ms);
      delay_end = std::max(delay_end, end_ms);
      const double growth_percent = start_ms > 0 ? 100.0 * (end_ms - start_ms) / start_ms : 0;
      delay_growth_percent = std::max(delay_growth_percent, growth_percent);
      pair_delays.push_back({sender, receiver, start_ms, end_ms, growth_percent,
                             10 * trend_from(medians, 2).value_or(0), spread_from(medians, 2)});
    }
  }
  std::printf("scenario soak\n");
  std::printf("minutes %d\n", minutes);
  std::printf("rss_minute2_kb %ld\n", *std::max_element(at_minute2.begin(), at_minute2.end()));
  std::printf("rss_end_kb %ld\n", *std::max_element(at_end.begin(), at_end.end()));
  std::printf("rss_growth_percent %.1f\n", growth_percent);
  // Sound arrives only while members are heard: close to the call's length means to its end.
  std::printf("audio_seconds_min %.1f\n", audio_seconds_min);
  std::printf("audio_share_of_call %.3f\n", audio_seconds_min / duration_s);
  if (delays_measured) {
    std::printf("delay_minute2_ms %.0f\n", delay_minute2);
    std::printf("delay_end_ms %.0f\n", delay_end);
    std::printf("delay_growth_percent %.1f\n", delay_growth_percent);
    double steepest_trend = -1e9;
    for (const PairDelay& pair : pair_delays)
      steepest_trend = std::max(steepest_trend, pair.trend_ms_per_10_minutes);
    std::printf("delay_trend_ms_per_10_minutes %.1f\n", steepest_trend);
    double widest_sd_ms = 0;
    for (const PairDelay& pair : pair_delays)
      widest_sd_ms = std::max(widest_sd_ms, pair.spread.sd_ms);
    std::printf("delay_minute_sd_ms %.1f\n", widest_sd_ms);
    for (const PairDelay& pair : pair_delays) {
      std::printf("delay_%d_to_%d_minute2_ms %.0f\n", pair.sender, pair.receiver, pair.minute2_ms);
      std::printf("delay_%d_to_%d_end_ms %.0f\n", pair.sender, pair.receiver, pair.end_ms);
      std::printf("delay_%d_to_%d_growth_percent %.1f\n", pair.sender, pair.receiver,
                  pair.growth_percent);
      std::printf("delay_%d_to_%d_trend_ms_per_10_minutes %.1f\n", pair.sender, pair.receiver,
                  pair.trend_ms_per_10_minutes);
      std::printf("delay_%d_to_%d_minute_sd_ms %.1f\n", pair.sender, pair.receiver,
                  pair.spread.sd_ms);
      std::printf("delay_%d_to_%d_minute_autocorrelation %.2f\n", pair.sender, pair.receiver,
                  pair.spread.autocorrelation);
    }
  } else {
    // A pair of members without pictures in minute 2 or at the end: no figure rather than a wrong
    // one.
    std::printf("delay_growth_percent unmeasured\n");
  }
  if (keep) {
    std::printf("kept_folder %s\n", folder.c_str());
  } else {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  return 0;
}
