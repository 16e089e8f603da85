// One benchmark call: the stand-in service in this process, the members in processes of their own,
// a folder for their data and logs, and their records once they have left.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "member_process.h"
#include "member_record.h"
#include "service/service.h"

namespace plax_bench {

class BenchRun {
 public:
  // `programs` is the folder of plax-bench-member. Keeps the folder when `keep` is set.
  BenchRun(std::filesystem::path programs, plax::service::Options options, bool keep);
  ~BenchRun();

  plax::service::Service& service() { return *service_; }
  const std::filesystem::path& folder() const { return folder_; }

  // What members started from now on find as the compatibility settings of an earlier call.
  void set_compat_cache(std::string document) { compat_cache_ = std::move(document); }

  // Starts plax-bench-member as `uid` in the channel, with these flags after the usual ones.
  void start(uint64_t uid, int duration_s, const std::vector<std::string>& flags);
  // Starts another program of the benchmark, with a log of its own in the folder.
  void start_program(const std::string& name, uint64_t id, const std::vector<std::string>& flags);
  // Waits until the relay knows all these members, or `limit` passes.
  bool wait_logged_in(const std::vector<uint64_t>& uids, std::chrono::milliseconds limit);

  // Waits for every program to end and reads their logs. False, with the reason printed, when one
  // failed.
  bool finish();
  const MemberRecord& record(uint64_t uid) const { return records_.at(uid); }

 private:
  std::filesystem::path programs_;
  std::filesystem::path folder_;
  bool keep_;
  std::string compat_cache_;
  std::unique_ptr<plax::service::Service> service_;
  std::map<uint64_t, std::unique_ptr<MemberProcess>> processes_;
  std::map<uint64_t, MemberRecord> records_;
};

}  // namespace plax_bench
