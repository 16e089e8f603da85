#include "engine/probe/ping_output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "engine/probe/rtt_statistics.h"

namespace plax {
namespace {

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != text.npos;
}

std::optional<std::string_view> text_after(std::string_view text, std::string_view word) {
  const size_t position = text.find(word);
  if (position == text.npos) return std::nullopt;
  return text.substr(position + word.size());
}

std::string_view text_before(std::string_view text, std::string_view stops) {
  return text.substr(0, text.find_first_of(stops));
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    lines.push_back(text_before(text, "\n"));
    text = text_after(text, "\n").value_or("");
  }
  return lines;
}

// Whole milliseconds, but at least 1. Nothing unless the line is the first reply to a ping.
std::optional<int> reply_ms(std::string_view line) {
  const auto time = text_after(line, " time=");
  if (!time || !contains(line, " from ") || contains(line, "(DUP!)")) return std::nullopt;
  int ms = 0;
  if (std::from_chars(time->data(), time->data() + time->size(), ms).ec != std::errc()) {
    return std::nullopt;
  }
  return std::max(ms, 1);
}

}  // namespace

std::optional<std::string_view> ping_responder(std::string_view line) {
  const auto rest = text_after(line, line.starts_with("From ") ? "From " : " from ");
  if (!rest) return std::nullopt;
  const std::string_view name = text_before(*rest, " :");
  // A host name is followed by its address.
  const std::string_view behind = rest->substr(name.size());
  return behind.starts_with(" (") ? text_before(behind.substr(2), ")") : name;
}

NetDetectResult parse_ping_result(std::string_view output) {
  if (output.empty() || contains(output, "100%")) return {.loss = 100};

  RttStatistics rtt;
  for (const std::string_view line : lines_of(output)) {
    if (const auto ms = reply_ms(line)) rtt.add(*ms);
  }
  return {.loss = std::max(kPingCount - rtt.count(), 0) * 100 / kPingCount,
          .rtt_max = rtt.max_ms(),
          .rtt_min = rtt.min_ms(),
          .rtt_avg = rtt.mean_ms(),
          .rtt_mdev = static_cast<int>(std::lround(rtt.deviation_ms())),
          .info = std::string(output)};
}

HopAnswer parse_hop_answer(std::string_view output) {
  HopAnswer answer;
  answer.ip = text_before(text_after(output, "PING ").value_or(""), " \n");
  for (const std::string_view line : lines_of(output)) {
    const auto responder = ping_responder(line);
    if (!responder) continue;
    const auto ms = reply_ms(line);
    answer = {std::string(*responder), ms || contains(line, "exceed"), ms.value_or(0)};
    // An error, such as a redirect, may still be followed by the answer.
    if (answer.answered) break;
  }
  return answer;
}

}  // namespace plax
