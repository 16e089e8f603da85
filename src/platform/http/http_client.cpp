#include "platform/http/http_client.h"

#include <pthread.h>

#include <csignal>
#include <limits>
#include <utility>

#include "base/sdk_log.h"

namespace plax {
namespace {

thread_local const HttpTransfer* t_completing = nullptr;

CURLM* make_multi() {
  // Never undone: an abandoned name look-up may outlive the layer.
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  return initialised == CURLE_OK ? curl_multi_init() : nullptr;
}

// A server that hangs up during a TLS write must not end the host.
void block_broken_pipe_signal() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

}  // namespace

HttpClient::HttpClient(std::string ca_file)
    : ca_file_(std::move(ca_file)), multi_(make_multi(), curl_multi_cleanup), stopping_(!multi_) {}

void HttpClient::Run() {
  block_broken_pipe_signal();
  for (;;) {
    std::unique_lock lock(mutex_);
    std::vector<std::unique_ptr<HttpTransfer>> posted = std::exchange(posted_, {});
    const bool stopping = stopping_;
    lock.unlock();

    for (std::unique_ptr<HttpTransfer>& transfer : posted) Begin(std::move(transfer));
    if (stopping) break;

    int count = 0;
    curl_multi_perform(multi_.get(), &count);
    while (const CURLMsg* message = curl_multi_info_read(multi_.get(), &count)) {
      if (message->msg == CURLMSG_DONE) End(message->easy_handle, message->data.result);
    }
    curl_multi_poll(multi_.get(), nullptr, 0, std::numeric_limits<int>::max(), nullptr);
  }
  while (!running_.empty()) End(running_.begin()->first, CURLE_ABORTED_BY_CALLBACK);
}

bool HttpClient::Post(std::unique_ptr<HttpTransfer> transfer) {
  const std::lock_guard lock(mutex_);
  if (stopping_) return false;
  posted_.push_back(std::move(transfer));
  curl_multi_wakeup(multi_.get());
  return true;
}

void HttpClient::Stop() {
  const std::lock_guard lock(mutex_);
  stopping_ = true;
  curl_multi_wakeup(multi_.get());
}

const HttpTransfer* HttpClient::completing() {
  return t_completing;
}

void HttpClient::Begin(std::unique_ptr<HttpTransfer> transfer) {
  if (const CURLcode error = transfer->Prepare(ca_file_)) return Complete(*transfer, error);
  CURL* easy = transfer->easy();
  if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK)
    return Complete(*transfer, CURLE_FAILED_INIT);
  running_.emplace(easy, std::move(transfer));
}

void HttpClient::End(CURL* easy, CURLcode result) {
  curl_multi_remove_handle(multi_.get(), easy);
  Complete(*running_.extract(easy).mapped(), result);
}

void HttpClient::Complete(HttpTransfer& transfer, CURLcode result) {
  const CURLcode outcome = transfer.Outcome(result);
  log_to(log_, outcome == CURLE_OK ? SdkLogLevel::kInfo : SdkLogLevel::kError, "{0}",
         transfer.Describe(outcome));
  t_completing = &transfer;
  transfer.Complete(outcome);
  t_completing = nullptr;
}

}  // namespace plax
