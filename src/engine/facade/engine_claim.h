// The right to run the process's one media engine. Whoever claims it first holds it until it lets
// go; a refused claimant holds nothing, so letting go of it cannot stop the engine that runs.
// Thread-safe.
#pragma once

namespace plax {

class EngineClaim {
 public:
  EngineClaim() = default;
  EngineClaim(const EngineClaim&) = delete;
  EngineClaim& operator=(const EngineClaim&) = delete;
  ~EngineClaim() { release(); }

  // False while another claim holds the right. True again for a claim that holds it already.
  bool acquire();
  // Only a claim that holds the right gives it back.
  void release();
  bool held() const { return held_; }

  // Whether some claim in the process holds the right.
  static bool taken();

 private:
  bool held_ = false;
};

}  // namespace plax
