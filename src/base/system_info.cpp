/*
 * Gathers figures about the machine from /proc, uname, sysconf and the interface list. The /proc
 * readers share two small parsers: one finds the value of a key, the other reads a leading number,
 * and text that is missing turns into empty or 0 on the way. Of these functions only GetCpuUsage
 * keeps state between calls, because a load is the difference of two samples.
 */
#include "base/system_info.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/times.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/file_util.h"
#include "base/sdk_log.h"
#include "base/string_util.h"

namespace plax {
namespace {

constexpr std::chrono::milliseconds kCpuSampleInterval(500);

std::string read_proc(const std::string& name) {
  return ubrik::ReadFileToString("/proc/" + name).value_or("");
}

// The value of the first line "key : value" with this key.
std::string_view field(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const std::string_view line = text.substr(0, text.find('\n'));
    // Drops the line and its newline; the minimum covers a last line without one.
    text.remove_prefix(std::min(line.size() + 1, text.size()));
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && ubrik::TrimWhitespace(line.substr(0, colon)) == key) {
      return ubrik::TrimWhitespace(line.substr(colon + 1));
    }
  }
  return {};
}

// Removes the number from the front of `text` and leaves what follows: "16384 kB" gives 16384 and
// leaves " kB". Without digits the result is 0.
uint64_t take_number(std::string_view& text) {
  text = ubrik::TrimWhitespace(text);
  uint64_t number = 0;
  text.remove_prefix(std::from_chars(text.data(), text.data() + text.size(), number).ptr -
                     text.data());
  return number;
}

uint64_t number(std::string_view text) {
  return take_number(text);
}

double percent(double part, double whole) {
  // Guards against an empty interval, and against counters that are read at slightly different
  // moments or step back.
  return whole > 0 ? std::clamp(100 * part / whole, 0.0, 100.0) : 0;
}

struct CpuTicks {
  double total = 0;
  double idle = 0;
  double process = 0;
};

// Sums the first line of /proc/stat, which covers all processors. Its columns and times() both
// count clock ticks, so their ratio needs no conversion.
CpuTicks read_cpu_ticks() {
  const std::string stat = read_proc("stat");
  std::string_view line = stat;
  line.remove_prefix(std::min(line.find(' '), line.size()));
  // Stops at steal: the guest columns that follow are already contained in user and nice.
  enum { kUser, kNice, kSystem, kIdle, kIoWait, kIrq, kSoftIrq, kSteal, kColumns };
  CpuTicks ticks;
  for (int column = kUser; column < kColumns; ++column) {
    const auto value = static_cast<double>(take_number(line));
    ticks.total += value;
    if (column == kIdle || column == kIoWait) ticks.idle += value;
  }
  tms own{};
  times(&own);
  ticks.process = static_cast<double>(own.tms_utime + own.tms_stime);
  return ticks;
}

}  // namespace

std::string GetOsVersionName() {
  utsname system{};
  if (uname(&system) != 0) return "Linux";
  std::string_view release = system.release;
  // For "5.15.0-91-generic" this takes 5 and leaves ".15.0-91-generic", so the result is
  // "Linux-5.15".
  const uint64_t major = take_number(release);
  if (!release.starts_with('.')) return "Linux";
  return "Linux-" + std::to_string(major) + '.' + std::to_string(number(release.substr(1)));
}

std::vector<CpuInfo> ParseCpuInfo(std::string_view text) {
  std::vector<CpuInfo> processors;
  while (!text.empty()) {
    const size_t block_end = std::min(text.find("\n\n"), text.size());
    const std::string_view block = text.substr(0, block_end);
    text.remove_prefix(std::min(block_end + 2, text.size()));
    // Skips blocks that describe no processor.
    if (field(block, "processor").empty()) continue;
    processors.push_back({.name = std::string(field(block, "model name")),
                          .mhz = static_cast<uint32_t>(number(field(block, "cpu MHz")))});
  }
  return processors;
}

std::vector<CpuInfo> GetCpuNamesAndSpeeds() {
  return ParseCpuInfo(read_proc("cpuinfo"));
}

ProcessorType GetProcessorTypeName() {
  utsname system{};
  uname(&system);
  // If uname fails, the zeroed structure gives "unknown"; sysconf's -1 becomes 0.
  return {.name = std::string_view(system.machine) == "x86_64" ? "AMD X8664 Processor" : "unknown",
          .count = static_cast<int>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 0L))};
}

uint32_t GetPrivateWorkingSetKB(int process_id) {
  const std::string status = read_proc(std::to_string(process_id) + "/status");
  const std::string_view anonymous = field(status, "RssAnon");
  // Where the kernel does not report RssAnon, the whole resident size stands in, shared pages
  // included.
  return static_cast<uint32_t>(number(anonymous.empty() ? field(status, "VmRSS") : anonymous));
}

MemoryInfo GetMemoryInfo() {
  const std::string meminfo = read_proc("meminfo");
  MemoryInfo info;
  info.total_kb = number(field(meminfo, "MemTotal"));
  info.available_kb = number(field(meminfo, "MemAvailable"));
  info.process_kb = GetPrivateWorkingSetKB(getpid());
  const auto total = static_cast<double>(info.total_kb);
  // Memory that is not available counts as load: 4000 of 16000 available gives 75 percent.
  info.system_load_percent = percent(total - static_cast<double>(info.available_kb), total);
  info.process_percent = percent(info.process_kb, total);
  return info;
}

CpuUsage GetCpuUsage() {
  static std::mutex mutex;
  static std::optional<std::chrono::steady_clock::time_point> sampled_at;
  static CpuTicks previous;
  static CpuUsage usage;

  const std::lock_guard lock(mutex);
  const auto now = std::chrono::steady_clock::now();
  // An interval of few ticks would give coarse figures. The first call has no earlier sample, so
  // it returns zeros and only sets the starting point.
  if (sampled_at && now - *sampled_at < kCpuSampleInterval) return usage;
  const CpuTicks ticks = read_cpu_ticks();
  if (sampled_at) {
    // If the total grew by 800 ticks, idle by 600 and the process by 40, the system stands at 25
    // percent and the process at 5.
    const double total = ticks.total - previous.total;
    usage = {.system_percent = percent(total - (ticks.idle - previous.idle), total),
             .process_percent = percent(ticks.process - previous.process, total)};
  }
  previous = ticks;
  sampled_at = now;
  return usage;
}

bool IsNetworkAvailable() {
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) {
    log_error("network is unreachable : {0}", int{errno});
    return false;
  }
  unsigned flags = 0;
  // Combines the flags of all interfaces, so a single one that is up is enough.
  for (const ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) flags |= entry->ifa_flags;
  freeifaddrs(interfaces);
  if (!(flags & IFF_UP)) log_error("network is unalive : {0}", flags);
  return flags & IFF_UP;
}

}  // namespace plax
