// api_startup_race_host MODE DATA_FOLDER ROUNDS: starts and ends the library from eight threads at
// the same moment, ROUNDS times over. MODE "call" races plax_init, "live" plax_ls_init, "both" half
// of each; the clean-ups of what was started race the same way. Of the start-ups of one part
// exactly one may succeed, and afterwards the library must start again as from fresh. Exits 0 when
// all held, 1 with a line that says what did not.
#include <plax/plax.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;

// Runs `body(i)` on kThreads threads, all let go at once.
void race(const std::function<void(int)>& body) {
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      body(i);
    });
  }
  for (auto& thread : threads) thread.join();
}

struct Round {
  bool call = false;  // Which parts this mode starts.
  bool live = false;

  bool takes_call(int thread) const { return call && (!live || thread % 2 == 0); }
};

bool run_round(const Round& round, const std::string& folder) {
  std::atomic<int> call_started = 0;
  std::atomic<int> live_started = 0;
  race([&](int thread) {
    if (round.takes_call(thread)) {
      if (plax_init("key", folder.c_str(), false, "")) ++call_started;
    } else if (plax_ls_init(folder.c_str(), false)) {
      ++live_started;
    }
  });
  const int call_expected = round.call ? 1 : 0;
  const int live_expected = round.live ? 1 : 0;
  if (call_started != call_expected || live_started != live_expected) {
    std::printf("started: call %d (expected %d), live %d (expected %d)\n", call_started.load(),
                call_expected, live_started.load(), live_expected);
    return false;
  }
  race([&](int thread) {
    if (round.takes_call(thread)) {
      plax_cleanup();
    } else {
      plax_ls_clean_up();
    }
  });
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string mode = argv[1];
  const std::string folder = argv[2];
  const int rounds = std::stoi(argv[3]);
  const Round round{.call = mode != "live", .live = mode != "call"};

  for (int i = 0; i < rounds; ++i) {
    if (!run_round(round, folder)) return 1;
  }
  // Both parts ended: each starts again, once.
  const bool call = plax_init("key", folder.c_str(), false, "");
  const bool live = plax_ls_init(folder.c_str(), false);
  const bool call_again = plax_init("key", folder.c_str(), false, "");
  plax_ls_clean_up();
  plax_cleanup();
  if (!call || !live || call_again) {
    std::printf("afterwards: plax_init %d, plax_ls_init %d, plax_init again %d\n", call, live,
                call_again);
    return 1;
  }
  return 0;
}
