// secrets-host SETTINGS DATA_FOLDER PROXY_PORT FILE: one member of an encrypted call with the most
// detailed logs, its media through a SOCKS5 proxy with a password, and an upload of FILE; the test
// then searches what the library wrote for the secrets that it was given.
#include <plax/plax.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::atomic<bool> logged_in = false;
std::atomic<bool> uploaded = false;
std::atomic<bool> logged_out = false;
std::atomic<bool> statistics = false;  // A cycle of the call's statistics, with its logs, has run.

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc != 5) return 2;
  std::ostringstream settings;
  settings << std::ifstream(argv[1]).rdbuf();
  const std::string data = std::string(argv[2]) + "/";

  plax_reset_info("app-key-4d1f9e", settings.str().c_str());
  if (!plax_init("app-key-4d1f9e", data.c_str(), true, "")) return 1;
  plax_chat_enable_trace_log(true);
  plax_socks5_proxy("127.0.0.1", std::stoi(argv[3]), "caller", "open-sesame");
  const char* join = R"({"meeting_mode":1,"custom_audio":1,"custom_video":1,)"
                     R"("stream_encrypt_type":3,"stream_encrypt_token":"media-key-77c3a0"})";
  plax_chat_join_channel(
      PLAX_CHAT_VIDEO, "", "secrets", 1, join,
      [](const char* json, const void*) {
        const std::string event = json;
        if (event.starts_with("{\"login\"")) logged_in = true;
        if (event.starts_with("{\"logout\"")) logged_out = true;
        if (event.starts_with("{\"static_info\"")) statistics = true;
      },
      nullptr);
  for (int i = 0; i < 500 && !logged_in; ++i) std::this_thread::sleep_for(20ms);
  plax_upload_file(
      argv[4],
      R"({"qst_bucket":"logs","qst_object":"secrets.txt","qst_header_token":"qst-tok-5e2b"})",
      [](int, const char*, const char*, const void*) { uploaded = true; }, nullptr);
  for (int i = 0; i < 500 && !uploaded; ++i) std::this_thread::sleep_for(20ms);
  for (int i = 0; i < 500 && !statistics; ++i) std::this_thread::sleep_for(20ms);
  plax_chat_leave_channel();
  for (int i = 0; i < 500 && !logged_out; ++i) std::this_thread::sleep_for(20ms);
  plax_cleanup();
  std::printf("logged_in %d uploaded %d statistics %d\n", logged_in.load(), uploaded.load(),
              statistics.load());
  return logged_in && uploaded && statistics ? 0 : 3;
}
