// What the whole-call tests read of a plax-call member: the pictures and the tone that its report
// says it received, by second of the steady clock, and the CPU that the kernel gave its process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace plax {

// A process's CPU time so far, user and system, and when it was read.
struct CpuReading {
  std::chrono::steady_clock::time_point at;
  std::chrono::duration<double> used;
};

std::optional<CpuReading> read_cpu(pid_t pid);

// A process's share of one core between two readings, in points.
double cpu_points(const CpuReading& from, const CpuReading& to);

// The tone of plax-call, by uid modulo 8.
std::string tone_of(uint64_t sender);

// Of all that a report's member heard, the share that was `sender`'s tone.
double tone_share(const Json::Value& report, uint64_t sender);

// Numbered pictures of `sender` that arrived within [from_s, to_s).
int pictures_between(const Json::Value& report, uint64_t sender, int64_t from_s, int64_t to_s);

// Milliseconds of `sender`'s tone heard within [from_s, to_s).
int64_t tone_ms_between(const Json::Value& report, uint64_t sender, int64_t from_s, int64_t to_s);

}  // namespace plax
