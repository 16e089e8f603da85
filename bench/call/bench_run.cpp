/*
 * Runs one benchmark call. The constructor makes a temporary folder, creates the service and
 * writes the settings file that members are pointed to. Programs are then started one by one, and
 * wait_logged_in polls the relay until the members appear there. finish waits for the programs and
 * fills records_ from their logs, so record throws before that. The id given at the start ties
 * together a program's process, log, output and record.
 */
#include "bench_run.h"

#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace plax_bench {
namespace {

std::filesystem::path make_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "plax-bench-XXXXXX").string();
  // mkdtemp replaces the Xs in place, so it needs a writable buffer, and pattern holds the real
  // path afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder");
  return pattern;
}

std::string tail_of(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  const std::string all = text.str();
  return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

}  // namespace

BenchRun::BenchRun(std::filesystem::path programs, plax::service::Options options, bool keep)
    : programs_(std::move(programs)), folder_(make_folder()), keep_(keep) {
  service_ = std::make_unique<plax::service::Service>(std::move(options));
  service_->write_settings(folder_ / "server.json");
}

BenchRun::~BenchRun() {
  // The folder goes last, because the programs and the service were given paths inside it.
  processes_.clear();
  service_.reset();
  if (keep_) {
    std::fprintf(stderr, "plax-bench: kept %s\n", folder_.c_str());
  } else {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

void BenchRun::start(uint64_t uid, int duration_s, const std::vector<std::string>& flags) {
  const std::string id = std::to_string(uid);
  const std::filesystem::path data = folder_ / ("data-" + id);
  std::filesystem::create_directories(data);
  if (!compat_cache_.empty()) std::ofstream(data / "compat_data") << compat_cache_;
  std::vector<std::string> more = {
      "--settings", (folder_ / "server.json").string(), "--uid",  id,
      "--duration", std::to_string(duration_s),         "--data", data.string()};
  more.insert(more.end(), flags.begin(), flags.end());
  start_program("plax-bench-member", uid, more);
}

// The id names both files and is the key in processes_, so it must be unique within a run: a
// second program with the same id would replace the first one's entry.
void BenchRun::start_program(const std::string& name, uint64_t id,
                             const std::vector<std::string>& flags) {
  std::vector<std::string> command = {(programs_ / name).string()};
  command.insert(command.end(), flags.begin(), flags.end());
  command.push_back("--log");
  command.push_back((folder_ / (std::to_string(id) + ".log")).string());
  processes_[id] =
      std::make_unique<MemberProcess>(command, folder_ / (std::to_string(id) + ".out"));
}

bool BenchRun::wait_logged_in(const std::vector<uint64_t>& uids, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool all = true;
    for (const uint64_t uid : uids) all = all && service_->relay().member(uid).has_value();
    if (all) return true;
    // Checked after the look at the relay, so even a zero limit gets one look.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool BenchRun::finish() {
  bool good = true;
  for (auto& [id, process] : processes_) {
    const std::optional<int> code = process->wait(std::chrono::seconds(90));
    // A missing exit code also differs from 0, so it counts as a failure and prints as -1. The
    // loop carries on to read the other logs.
    if (code != 0) {
      const std::filesystem::path output = folder_ / (std::to_string(id) + ".out");
      std::fprintf(stderr, "plax-bench: program %llu ended with %d:\n%s\n",
                   static_cast<unsigned long long>(id), code.value_or(-1), tail_of(output).c_str());
      good = false;
    }
    if (!records_.contains(id))
      records_[id] = MemberRecord::Read(folder_ / (std::to_string(id) + ".log"));
  }
  return good;
}

}  // namespace plax_bench
