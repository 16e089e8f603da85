// What reports and statistics say about the machine. A figure that cannot be read is 0, a text
// empty. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plax {

// "Linux-" and the kernel's major and minor version.
std::string GetOsVersionName();

struct CpuInfo {
  std::string name;
  uint32_t mhz = 0;
};
// One for each processor that /proc/cpuinfo lists, in its order; the file is read once, since the
// kernel takes some milliseconds for each reading on a machine of many processors.
std::vector<CpuInfo> GetCpuNamesAndSpeeds();
// The same from the text of such a file: one for each block that names a "processor".
std::vector<CpuInfo> ParseCpuInfo(std::string_view text);

struct ProcessorType {
  std::string name;
  int count = 0;
};
ProcessorType GetProcessorTypeName();

// Resident memory that the process shares with no other.
uint32_t GetPrivateWorkingSetKB(int process_id);

struct MemoryInfo {
  double system_load_percent = 0;
  uint32_t process_kb = 0;
  double process_percent = 0;
  uint64_t total_kb = 0;
  uint64_t available_kb = 0;
};
MemoryInfo GetMemoryInfo();

// Both are shares of all processors together, 0 to 100.
struct CpuUsage {
  double system_percent = 0;
  double process_percent = 0;
};
// Since the previous sample. Within 500 ms of that, its figures are returned again.
CpuUsage GetCpuUsage();

// Whether any interface is up. Loopback counts, since the service may be on this machine.
bool IsNetworkAvailable();

}  // namespace plax
