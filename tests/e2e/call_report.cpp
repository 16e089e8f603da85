#include "call_report.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace plax {
namespace {

// The CPU time that a process has had so far, user and system, from the kernel's own account.
std::optional<std::chrono::duration<double>> cpu_time(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The name in parentheses may hold spaces; the fields counted from the state on do not.
  const size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(name_end + 1));
  std::string field;
  // utime and stime are the 12th and 13th fields after the name.
  for (int i = 0; i < 11; ++i) fields >> field;
  double user_ticks = 0;
  double system_ticks = 0;
  if (!(fields >> user_ticks >> system_ticks)) return std::nullopt;
  return std::chrono::duration<double>((user_ticks + system_ticks) /
                                       double(::sysconf(_SC_CLK_TCK)));
}

// The sum of a report's [second, count] pairs within [from_s, to_s) of the steady clock.
int64_t sum_between(const Json::Value& by_second, int64_t from_s, int64_t to_s) {
  int64_t sum = 0;
  for (const Json::Value& second : by_second) {
    const int64_t at = second[0].asInt64();
    if (at >= from_s && at < to_s) sum += second[1].asInt64();
  }
  return sum;
}

}  // namespace

std::optional<CpuReading> read_cpu(pid_t pid) {
  const auto used = cpu_time(pid);
  if (!used) return std::nullopt;
  return CpuReading{std::chrono::steady_clock::now(), *used};
}

double cpu_points(const CpuReading& from, const CpuReading& to) {
  return 100 * (to.used / (to.at - from.at));
}

std::string tone_of(uint64_t sender) {
  return std::to_string(400 + 200 * int(sender % 8));
}

double tone_share(const Json::Value& report, uint64_t sender) {
  return json::get<double>(json::member(report, "tones"), tone_of(sender));
}

int pictures_between(const Json::Value& report, uint64_t sender, int64_t from_s, int64_t to_s) {
  return int(
      sum_between(report["pictures"][std::to_string(sender)]["numbered_by_second"], from_s, to_s));
}

int64_t tone_ms_between(const Json::Value& report, uint64_t sender, int64_t from_s, int64_t to_s) {
  return sum_between(report["tone_ms_by_second"][tone_of(sender)], from_s, to_s);
}

}  // namespace plax
