// What reports and statistics say about the machine. A figure that cannot be read is 0, a text
// empty. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace plax {

// "Linux-" and the kernel's major and minor version.
std::string GetOsVersionName();

struct CpuInfo {
  std::string name;
  uint32_t mhz = 0;
};
CpuInfo GetCpuNameAndSpeed(int processor_index);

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
