#include "engine/video/key_frame_requester.h"

#include <algorithm>
#include <utility>

#include "base/engine_log.h"
#include "base/string_util.h"

namespace plax {
namespace {

struct Pace {
  int64_t spacing_ms;
  int64_t backed_off_ms;
};
constexpr Pace kFastPace{30, 120};
constexpr Pace kSlowPace{100, 300};
constexpr int kUnansweredBeforeBackOff = 3;

constexpr int64_t kSlowServiceMs = 200;
constexpr int64_t kSlowAnswerMs = 1000;

// Peers expect exactly this spacing.
std::string request_text(int64_t serial, uint32_t ssrc) {
  return ubrik::StringPrintf(
      R"({ "c" : 1, "v" : { "serial" :%)" PRId64 R"(, "ssrc" :%)" PRIu32 "} }", serial, ssrc);
}

}  // namespace

KeyFrameRequester::KeyFrameRequester(bool slow, Send send) : slow_(slow), send_(std::move(send)) {}

int64_t KeyFrameRequester::spacing_ms(Reason reason) const {
  const Pace& pace = slow_ ? kSlowPace : kFastPace;
  const bool backs_off = (reason == Reason::kMarked || reason == Reason::kGap) &&
                         std::max(unanswered_marks_, unanswered_gaps_) >= kUnansweredBeforeBackOff;
  return backs_off ? pace.backed_off_ms : pace.spacing_ms;
}

int64_t KeyFrameRequester::next_request_ms(Reason reason, int64_t now_ms) const {
  return last_request_ms_ ? std::max(now_ms, *last_request_ms_ + spacing_ms(reason)) : now_ms;
}

void KeyFrameRequester::request(Reason reason, uint32_t ssrc, int64_t now_ms) {
  if (now_ms < next_request_ms(reason, now_ms)) return;
  last_request_ms_ = now_ms;
  if (!first_unanswered_ms_) first_unanswered_ms_ = now_ms;
  send_(request_text(++serial_, ssrc));

  if (reason == Reason::kGap) ++unanswered_gaps_;
  if (reason == Reason::kMarked) {
    ++unanswered_marks_;
    const int64_t waited_ms = now_ms - unserved_mark_ms_.value_or(now_ms);
    if (waited_ms > kSlowServiceMs) {
      ELOG(kWarning, "[VideoJB]req keyframe response interval %" PRId64 " ms", waited_ms);
    }
    unserved_mark_ms_.reset();
  }
}

void KeyFrameRequester::mark(int64_t now_ms) {
  need_key_frame_ = true;
  unserved_mark_ms_ = now_ms;
}

void KeyFrameRequester::on_decodable_frame(int64_t now_ms) {
  const int64_t waited_ms = now_ms - first_unanswered_ms_.value_or(now_ms);
  if (waited_ms > kSlowAnswerMs) {
    ELOG(kDebug,
         "[VideoJB]the interval from request keyframe to recv keyframe is %" PRId64
         " ms,please check network",
         waited_ms);
  }
  need_key_frame_ = false;
  first_unanswered_ms_.reset();
  unanswered_marks_ = 0;
  unanswered_gaps_ = 0;
}

}  // namespace plax
