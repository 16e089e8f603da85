// Hands engine log records to a sink until it is closed. The engine installs one in the process's
// engine logger while it runs, and closes it before its sink can go away.
//
// Thread-safe. A record may be logged from inside the sink.
#pragma once

#include <condition_variable>
#include <cstdarg>
#include <map>
#include <mutex>
#include <thread>

namespace qal {
class VoMediaEngineSink;
}

namespace plax {

class SinkLogGate {
 public:
  explicit SinkLogGate(qal::VoMediaEngineSink* sink) : sink_(sink) {}

  void forward(unsigned level, const char* file, unsigned line, const char* format,
               va_list arguments);
  // Once it returns no record reaches the sink. It waits for the records that other threads are
  // handing over; a record of the calling thread's own, further up its stack, may still finish.
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  qal::VoMediaEngineSink* sink_;
  std::map<std::thread::id, int> in_flight_;  // Threads inside the sink, and how deep.
};

}  // namespace plax
