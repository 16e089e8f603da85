/*
 * Runs the moving-nat program as a child process and turns the text it prints into times,
 * addresses and counts by second. The process is the only state: each query parses its whole
 * output again, so an index counts from the start of the run. Moves and pauses go to its input as
 * single lines, and the call then waits for the line that reports them.
 */
#include "nat_stand_in.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "support/build_paths.h"
#include "support/wait.h"

namespace plax {

using namespace std::chrono_literals;

std::vector<int64_t> said_times(const std::string& output, const std::string& mark) {
  std::vector<int64_t> times;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.rfind(" at ");
    if (line.starts_with(mark) && at != std::string::npos) {
      times.push_back(std::stoll(line.substr(at + 4)));
    }
  }
  return times;
}

std::optional<int64_t> said_time(const test::ChildProcess& process, const std::string& mark,
                                 size_t index) {
  std::optional<int64_t> time;
  (void)test::wait_until([&] {
    const std::vector<int64_t> times = said_times(process.output(), mark);
    if (times.size() > index) time = times[index];
    return time.has_value();
  });
  return time;
}

namespace {

std::vector<std::string> nat_command(const std::string& outside, const Net::InetAddress& relay,
                                     const std::vector<std::string>& flags) {
  std::vector<std::string> command = {test::built_program("moving-nat").string(), "--outside",
                                      outside, "--relay", relay.to_string()};
  command.insert(command.end(), flags.begin(), flags.end());
  return command;
}

}  // namespace

NatStandIn::NatStandIn(const std::string& outside, const Net::InetAddress& relay,
                       const std::vector<std::string>& flags)
    : process_(nat_command(outside, relay, flags)) {}

std::string NatStandIn::proxy() {
  const std::string mark = "proxy at ";
  std::string output;
  // Waits for a whole line, so that the address is not read half written; the lambda keeps the
  // output that ended the wait.
  if (!test::wait_until([&] { return (output = process_.output()).find('\n') != output.npos; }))
    return "";
  const size_t at = output.find(mark);
  if (at == std::string::npos) return "";
  return output.substr(at + mark.size(), output.find('\n', at) - at - mark.size());
}

std::optional<int64_t> NatStandIn::mapped_ms(size_t index) const {
  return said_time(process_, "mapped at ", index);
}

std::optional<Net::InetAddress> NatStandIn::mapped_address(size_t index) const {
  // This waits for the line to come, so one reading of the output is enough below.
  if (!mapped_ms(index)) return std::nullopt;
  const std::string mark = "mapped at ";
  std::istringstream lines(process_.output());
  size_t seen = 0;
  for (std::string line; std::getline(lines, line);) {
    // Only lines with the mark reach seen++, so other output between the mappings does not shift
    // the index.
    if (!line.starts_with(mark) || seen++ != index) continue;
    return Net::InetAddress(line.substr(mark.size(), line.find(' ', mark.size()) - mark.size()));
  }
  return std::nullopt;
}

std::optional<int64_t> NatStandIn::move(const std::string& ip) {
  process_.write_input("move " + ip + "\n");
  return said_time(process_, "moved to ");
}

// Lines of earlier pauses stay in the output, so `index` must be the number of pauses asked for
// before this one.
std::optional<int64_t> NatStandIn::pause(std::chrono::milliseconds how_long, size_t index) {
  process_.write_input("pause " + std::to_string(how_long.count()) + "\n");
  return said_time(process_, "paused at ", index);
}

std::map<int64_t, Passed> NatStandIn::passed() const {
  std::map<int64_t, Passed> by_second;
  std::istringstream lines(process_.output());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string word;
    int64_t second = 0;
    Passed passed;
    // A line of another kind fails at the first field that is no number, or at the word, and is
    // skipped.
    if (fields >> word >> second >> passed.out_to_relay >> passed.out_to_others >>
            passed.in_from_relay >> passed.in_from_others &&
        word == "second") {
      by_second[second] = passed;
    }
  }
  return by_second;
}

void NatStandIn::stop() {
  process_.send_signal(SIGINT);
  // Without an exit code in 10 s the value is -1, which fails as an exit with an error does.
  EXPECT_EQ(process_.wait(10s).value_or(-1), 0) << process_.output();
}

}  // namespace plax
