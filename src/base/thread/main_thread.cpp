/*
 * Builds the set of call workers without starting them, then starts and stops them as a group in
 * list order, which is the order of the add calls below.
 */
#include "base/thread/main_thread.h"

namespace plax {

MainThread::MainThread() : WorkThread(thread_id::kVideoChat, "video_chat") {
  const auto add = [this](int identifier, const char* name, ubrik::ThreadPriority priority = {}) {
    workers_.push_back(std::make_unique<WorkThread>(identifier, name, priority));
  };
  add(thread_id::kAudioEncode, "audio encode thread");
  // The numbers run on from kVideoEncodeFirst: a count of 2 would give First + 0 and First + 1,
  // both with the same name.
  for (int i = 0; i < thread_id::kVideoEncodeCount; ++i) {
    add(thread_id::kVideoEncodeFirst + i, "video encode thread", ubrik::ThreadPriority::kHighest);
  }
  add(thread_id::kVideoData, "video data thread");
  add(thread_id::kVoipClient, "voip client thread");
  add(thread_id::kLink, "link thread");
  add(thread_id::kMp4, "mp4 thread");
}

MainThread::~MainThread() {
  StopWorkThreads();
}

void MainThread::CreateWorkThreads() {
  for (const auto& worker : workers_) worker->StartWithLoop();
}

void MainThread::StopWorkThreads() {
  for (const auto& worker : workers_) worker->Stop();
}

}  // namespace plax
