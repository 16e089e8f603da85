/*
 * Runs the service as a command-line program until SIGINT or SIGTERM. main parses the arguments
 * and turns exceptions into exit codes, and serve_until_interrupted owns the Service for as long
 * as it waits.
 */
#include <pthread.h>

#include <csignal>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "base/json.h"
#include "service/command_line.h"
#include "service/service.h"

namespace plax::service {
namespace {

void serve_until_interrupted(const CommandLine& line) {
  // Blocked before any thread starts, so that only the wait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // New threads inherit this mask. Without it, a signal would end the process by default, skipping
  // the destructor of service.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  Service service(line.options);
  // Status goes to stderr, so that stdout holds nothing but the settings JSON and can be piped.
  std::cerr << "plax-service (a development stand-in): " << service.http().url() << ", relay";
  for (const auto& address : service.relay().addresses()) std::cerr << ' ' << address.to_string();
  std::cerr << '\n';
  if (line.settings_path.empty()) {
    std::cout << json::styled(service.settings()) << std::flush;
  } else {
    service.write_settings(line.settings_path);
  }

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
}

}  // namespace
}  // namespace plax::service

int main(int argc, char** argv) {
  using plax::service::CommandLine;
  try {
    const CommandLine line =
        CommandLine::parse(std::vector<std::string_view>(argv + 1, argv + argc));
    if (line.wants_help) {
      std::cout << CommandLine::usage();
    } else {
      plax::service::serve_until_interrupted(line);
    }
    return 0;
  } catch (const std::invalid_argument& error) {
    // std::invalid_argument derives from std::exception, so its handler has to come first for exit
    // code 2 to be reached.
    std::cerr << "plax-service: " << error.what() << " (try --help)\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "plax-service: " << error.what() << '\n';
    return 1;
  }
}
