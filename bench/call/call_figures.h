// The figures of a benchmark call, worked out from the members' records after the call. A window
// names the pushes that count: those between its ends, in monotonic microseconds.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "member_record.h"
#include "service/sent_frames.h"

namespace plax_bench {

struct Window {
  int64_t from_us = 0;
  int64_t to_us = 0;
  double seconds() const { return double(to_us - from_us) / 1e6; }
};

std::optional<double> median(std::vector<double> values);

// Push to callback, of the intact pictures pushed in the window.
std::vector<double> video_delays_ms(const MemberRecord& sender,
                                    const std::vector<ArrivedPicture>& arrived, Window window);
// Gaps between pictures that arrived in the window of at least max(3 x mean, mean + 150 ms).
int freezes(const std::vector<ArrivedPicture>& arrived, Window window);
// The longest time in the window without a picture coming out, its ends included.
double longest_freeze_ms(const std::vector<ArrivedPicture>& arrived, Window window);

// A picture that came out intact more than this after it was pushed is late: it still counts as
// intact, but a second behind the conversation it no longer serves it.
constexpr int64_t kLatePictureUs = 1'000'000;

// Where the pictures that `sender` pushed in the window went, in numbers of pictures. Each is
// intact, damaged, incomplete or not sent; late ones are among the intact.
//
// `sent_frames_us` holds when the sender put each frame of the stream on the wire, as the relay
// saw it go out (the time of its first fragment), if known. Which pictures those frames were is
// not known, only how many went out over the window, so the split is a count over the window: of
// the pictures that did not come out, as many as the pictures pushed exceed the frames sent count
// as not sent (the sender's pacing, its frame dropper or its encoder skipped them), and the rest
// as damaged (when unreadable pictures came out in the window) or incomplete. A frame goes out a
// little after its picture is pushed; with the same lag at both ends of the window, the frames
// that cross one end make up for those that cross the other. Without the frames sent, no missing
// picture counts as not sent.
struct PictureFates {
  int pushed = 0;
  int intact = 0;      // came out intact, at any time
  int late = 0;        // of those, more than kLatePictureUs after the push
  int damaged = 0;     // came out, never intact: decoded from a lost reference
  int incomplete = 0;  // sent, and nothing came out: never complete, or dropped by the receiver
  int not_sent = 0;    // the sender skipped it

  double percent(int count) const { return pushed == 0 ? 0 : 100.0 * count / pushed; }
};
PictureFates picture_fates(const MemberRecord& sender, const std::vector<ArrivedPicture>& arrived,
                           const std::optional<std::vector<int64_t>>& sent_frames_us,
                           Window window);
// Of a sender's streams, the one whose picture sizes most of the pictures that came out in the
// window have; nothing when it has none.
const std::vector<plax::service::SentFrame>* stream_taken(
    const std::map<plax::Command, std::vector<plax::service::SentFrame>>& streams,
    const std::vector<ArrivedPicture>& arrived, Window window);

// The blocks of `sender`'s marked sound that `receiver` heard, with when, in the order heard.
std::vector<std::pair<int64_t, int64_t>> heard_blocks(const MemberRecord& sender,
                                                      const MemberRecord& receiver);
// Those of them heard in their turn (see InTurn), by block number, with when: the intact blocks.
std::map<int64_t, int64_t> intact_blocks(const MemberRecord& sender, const MemberRecord& receiver);
// Of the blocks pushed in the window, the share in percent that arrived intact.
double audio_intact_percent(const MemberRecord& sender, const MemberRecord& receiver,
                            Window window);
// Push to callback, of the intact blocks pushed in the window.
std::vector<double> audio_delays_ms(const MemberRecord& sender, const MemberRecord& receiver,
                                    Window window);

// The processor time of the member over the window, in percent of one core.
std::optional<double> cpu_percent(const MemberRecord& member, Window window);
// The largest resident size it reached, in MB.
double peak_rss_mb(const MemberRecord& member);

}  // namespace plax_bench
