// plax-bench-churn: the library's lifetime under churn. A second member stays in the channel while
// this process joins and leaves at random moments, with other threads and the callbacks calling
// the API meanwhile, and then starts and cleans up the library again and again. What the process
// holds afterwards is compared with what it held before the first start.
//
//   plax-bench-churn [--joins N] [--inits N] [--seed N]
// prints `scenario churn`, `join_leave_cycles`, `init_cleanup_cycles`, `callback_cleanups`,
// `leaked_threads` and `leaked_fds`.
#include <plax/plax.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

size_t entries(const char* folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// Another program, in a process group of its own so that it ends with the bench.
class Child {
 public:
  explicit Child(std::vector<std::string> command) {
    std::vector<char*> argv;
    for (auto& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
  }
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
};

bool wait_for_file(const std::filesystem::path& path) {
  for (int i = 0; i < 500; ++i) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::string read_text(const std::filesystem::path& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

std::atomic<int> logins = 0;
std::atomic<int> callback_cleanups = 0;
std::atomic<bool> cleanup_from_callback = false;

void on_event(const char* json, const void*) {
  const std::string event = json;
  if (event.starts_with("{\"login\"")) {
    ++logins;
    // The API from inside a callback: a setter, and now and then a clean-up, which must only log.
    plax_chat_set_audio_mute(false);
    if (cleanup_from_callback.exchange(false)) {
      plax_cleanup();
      ++callback_cleanups;
    }
  }
}

bool join(const std::string& channel) {
  return plax_chat_join_channel(PLAX_CHAT_VIDEO, "", channel.c_str(), 1,
                                R"({"meeting_mode":1,"custom_audio":1,"custom_video":1})", on_event,
                                nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  int joins = 200;
  int inits = 50;
  unsigned seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--joins")) joins = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--inits")) inits = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--seed")) seed = static_cast<unsigned>(std::atoi(argv[i + 1]));
  }
  char folder_name[] = "/tmp/plax-churn-XXXXXX";
  if (!mkdtemp(folder_name)) return 1;
  const std::filesystem::path folder = folder_name;
  const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
  const std::string settings = (folder / "server.json").string();
  const std::string data = (folder / "data").string() + "/";
  std::filesystem::create_directory(data);

  const size_t threads_before = entries("/proc/self/task");
  const size_t fds_before = entries("/proc/self/fd");
  int status = 0;
  {
    Child service({(bin / "plax-service").string(), "--settings-out", settings});
    if (!service.running() || !wait_for_file(settings)) return 1;
    // A member who stays, so that every join meets someone.
    Child member({(bin / "plax-call").string(), "--settings", settings, "--channel", "churn",
                  "--uid", "2", "--meeting", "--quiet", "--data", (folder / "member").string()});
    const std::string server_json = read_text(settings);
    std::mt19937 random(seed);

    plax_reset_info("churn-key", server_json.c_str());
    if (!plax_init("churn-key", data.c_str(), false, "")) return 1;
    // Setters from another thread, all the while.
    std::atomic<bool> stop = false;
    std::thread meddler([&stop] {
      std::mt19937 random(7);
      std::vector<char> picture(320 * 240 * 3 / 2);
      std::vector<char> sound(320);
      while (!stop) {
        plax_chat_set_audio_mute(random() % 2);
        plax_chat_set_viewer_mode(false);
        plax_chat_custom_audio_data(0, sound.data(), uint32_t(sound.size()), "");
        plax_chat_custom_video_data(0, picture.data(), uint32_t(picture.size()), 320, 240, "");
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
      }
    });
    for (int i = 0; i < joins; ++i) {
      if (i % 20 == 10) cleanup_from_callback = true;
      if (!join("churn")) ++status;
      // Sometimes before the login, sometimes well into the call.
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1200));
      plax_chat_leave_channel();
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
    }
    stop = true;
    meddler.join();
    plax_cleanup();

    for (int i = 0; i < inits; ++i) {
      plax_reset_info("churn-key", server_json.c_str());
      if (!plax_init("churn-key", data.c_str(), false, "")) ++status;
      if (i % 5 == 0) {
        join("churn-" + std::to_string(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 800));
      }
      plax_cleanup();
    }
  }
  // Threads that the library started may take a moment to be gone from the list.
  size_t threads_after = 0;
  for (int i = 0; i < 100; ++i) {
    threads_after = entries("/proc/self/task");
    if (threads_after <= threads_before) break;
    std::this_thread::sleep_for(50ms);
  }
  const size_t fds_after = entries("/proc/self/fd");
  std::printf("scenario churn\n");
  std::printf("join_leave_cycles %d\n", joins);
  std::printf("init_cleanup_cycles %d\n", inits);
  std::printf("logins %d\n", logins.load());
  std::printf("callback_cleanups %d\n", callback_cleanups.load());
  std::printf("refused_calls %d\n", status);
  std::printf("leaked_threads %zd\n", static_cast<ssize_t>(threads_after - threads_before));
  std::printf("leaked_fds %zd\n", static_cast<ssize_t>(fds_after - fds_before));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
