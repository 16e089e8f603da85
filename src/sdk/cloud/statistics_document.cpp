// The call statistics are columns: each key holds an array with one figure for each sample, member
// or layer. The rows below are the one place where the service's keys meet our figures.
#include <algorithm>
#include <initializer_list>
#include <utility>

#include "base/json.h"
#include "base/sdk_log.h"
#include "base/system_info.h"
#include "base/version.h"
#include "sdk/cloud/report_documents.h"

namespace plax::report {
namespace {

constexpr int kRecordVersion = 2;
constexpr int kQosScene = 3;
constexpr uint64_t kSecondsPerSample = 2;
// "jbN", "stm", "nqmt", "hresc" and "avg_over_en_rate": the service's document has these keys,
// but it does not say which figure they stand for and none of ours is known to be it. A guessed
// figure would mislead whoever reads the statistics; 0 keeps the document's shape.
constexpr int kNotMeasured = 0;
// Synchronisation moves only the video: it never delays or hurries the audio, and never decodes a
// frame without showing it. The counts of those corrections are 0 by design.
constexpr int kNeverCorrected = 0;

// Adds one figure to the column of each key, creating the column if needed. The rows {u: 1, g: 0}
// and {u: 2, g: 5} give {"u": [1, 2], "g": [0, 5]}. What belongs together is found by its index
// alone, so the rows of one table must all name the same keys; a key left out once would shift its
// later figures.
void append_row(Json::Value& columns,
                std::initializer_list<std::pair<const char*, Json::Value>> row) {
  for (const auto& [key, figure] : row) columns[key].append(figure);
}

// 1280 and 720 give "1280x720".
std::string resolution(int width, int height) {
  return std::to_string(width) + 'x' + std::to_string(height);
}

// One row for one received audio stream. Negative jitter buffer figures are raised to 0, so a -1
// is sent as 0.
void append_member(Json::Value& columns, const AudioRecvSample& audio) {
  append_row(columns, {{"u", static_cast<int64_t>(audio.uid)},
                       {"g", audio.gap_frames},
                       {"c", audio.total_frames},
                       {"bn", audio.network_kbps},
                       {"bc", audio.payload_kbps},
                       {"jbB", std::max(audio.jitter_buffer.current_buffer_ms, 0)},
                       {"jbD", std::max(audio.jitter_buffer.average_delay_ms, 0)},
                       {"jbN", kNotMeasured},
                       {"jbP", std::max(audio.jitter_buffer.preferred_buffer_ms, 0)},
                       {"jbPu", std::max(audio.jitter_buffer.packets_per_second, 0)},
                       {"alr", audio.report.audio_loss_percent},
                       {"arfc", audio.report.audio_nacks_given_up},
                       {"aad", audio.report.audio_max_arq_delay_ms},
                       {"astuck", audio.stuck_ms},
                       {"asyncmtd", audio.sync.max_audio_ahead_ms},
                       {"asyncjpd", kNeverCorrected},
                       {"asyncan", kNeverCorrected},
                       {"asyncdn", kNeverCorrected}});
}

// One row for one received video stream. "vJBbdmax" and "vJBbdmin" are a fixed -1, not
// measurements. The two groups of three synchronisation counts run from the largest band to the
// smallest: "vsyncafn", "vsyncamn" and "vsyncasn" take above_1000_ms, above_500_ms and
// up_to_500_ms, and the "vsyncd" keys do the same for slowing down.
void append_member(Json::Value& columns, const VideoRecvSample& video) {
  const VideoRecvStatInfo& sync = video.sync;
  append_row(columns, {{"u", static_cast<int64_t>(video.uid)},
                       {"i", video.max_frame_interval_ms},
                       {"bn", video.network_kbps},
                       {"bc", video.payload_kbps},
                       {"r", resolution(video.width, video.height)},
                       {"f", video.decoded_fps},
                       {"vrdolr", video.low_level_stalls},
                       {"vrdohr", video.high_level_stalls},
                       {"vJBbdmax", -1},
                       {"vJBbdmin", -1},
                       {"vfrr", video.report.video_fec_recovery_percent},
                       {"vrr", video.report.video_redundancy_percent},
                       {"vlr", video.report.video_loss_percent},
                       {"vrfc", video.report.video_nacks_given_up},
                       {"vad", video.report.video_max_arq_delay_ms},
                       {"vstuck", video.stalls},
                       {"vst", video.freeze_ms},
                       {"vsyncmtd", sync.max_video_ahead_ms},
                       {"vsyncdon", kNeverCorrected},
                       {"vsyncafn", sync.accelerate_video.above_1000_ms},
                       {"vsyncamn", sync.accelerate_video.above_500_ms},
                       {"vsyncasn", sync.accelerate_video.up_to_500_ms},
                       {"vsyncdfn", sync.decelerate_video.above_1000_ms},
                       {"vsyncdmn", sync.decelerate_video.above_500_ms},
                       {"vsyncdsn", sync.decelerate_video.up_to_500_ms},
                       {"vjbd", video.report.video_jitter_buffer_delay_ms},
                       {"vframed", video.report.video_merge_frame_delay_ms}});
}

void append_member(Json::Value& columns, const NetRecvSample& net) {
  // The three counts form one figure, so "rd" becomes a list of lists: a member with 5, 2 and 0
  // adds [5, 2, 0]. The order, from least late to latest, is all that identifies them.
  Json::Value reordered;
  for (const int count :
       {net.report.late_by_1_to_3, net.report.late_by_4_to_9, net.report.late_by_10_or_more}) {
    reordered.append(count);
  }
  append_row(columns, {{"u", static_cast<int64_t>(net.uid)},
                       {"rd", reordered},
                       {"disos", net.report.disorder_scale},
                       {"disoc", net.report.disorder_count}});
}

// Turns the members of one sample into columns; the type of the sample picks the append_member()
// overload. A new sample type needs its own overload, declared above this template.
template <typename Sample>
Json::Value member_columns(const std::vector<Sample>& members) {
  // Made an object at once, so that a sample without members gives {} and not null.
  Json::Value columns(Json::objectValue);
  for (const Sample& member : members) append_member(columns, member);
  return columns;
}

// Adds one sample's figures for the sent audio and the connection to the "tx" columns. It runs for
// each sample, with or without video.
void append_sent_audio(Json::Value& tx, const VoipStaticInfo& sending) {
  const NetstatInfo& net = sending.network;
  append_row(tx, {{"a_lost", net.audio_loss_percent},
                  {"rtt", net.push_rtt_ms},
                  {"rtt_mdev", net.jitter},
                  {"real_a_kbps", sending.audio_sent_kbps},
                  {"real_a_kbps_n", net.audio_send_kbps},
                  {"a_volume", sending.local_level},
                  {"a_cap_volume", sending.device_level},
                  {"pad_kbps", std::max(net.padding_send_kbps, 0)},
                  {"ov", net.protocol_version},
                  {"arr", net.audio_red_level},
                  {"atp", net.audio_arq.total_packets},
                  {"aap", net.audio_arq.resent_packets},
                  {"amrp", net.audio_arq.max_send_count},
                  {"bwm", net.bandwidth_kbps},
                  {"stm", kNotMeasured},
                  {"nqmt", kNotMeasured},
                  {"easyn", net.av_gap_engine_ms},
                  {"nasyn", net.av_gap_network_ms}});
}

// Adds one sample's figures for the sent video. The audio queue delay, "apd", is in this row too,
// so a report without video does not have it.
void append_sent_video(Json::Value& tx, const VoipStaticInfo& sending) {
  const NetstatInfo& net = sending.network;
  append_row(tx, {{"v_lost", net.video_loss_percent},
                  {"v_cap_fps", sending.captured_fps},
                  {"set_v_fps", sending.frame_rate},
                  {"set_v_quality", sending.applied_quality},
                  {"set_v_kbps", sending.max_encode_kbps},
                  {"vtp", net.video_arq.total_packets},
                  {"vap", net.video_arq.resent_packets},
                  {"vmrp", net.video_arq.max_send_count},
                  {"vpd", std::max(net.video_queue_delay_ms, 0)},
                  {"apd", std::max(net.audio_queue_delay_ms, 0)},
                  {"hresc", kNotMeasured}});
}

// Null when nobody watches any layer.
Json::Value layer_columns(const VoipStaticInfo& sending) {
  // Left null on purpose, unlike in member_columns(): the caller appends the result either way, so
  // the sample still takes its place in "multi_pub_video".
  Json::Value columns;
  for (const auto& [level, layer] : sending.layers) {
    // A layer needs both flags. With two layers published and one of them watched, the columns
    // hold a single figure each.
    if (!layer.published || !layer.subscribed) continue;
    const auto found = sending.network.layers.find(level);
    // The network side may have no entry for a level that the encoder reports. Its figures are
    // then the defaults, with the redundancy set to 0, so that the row is still complete.
    const NetstatInfo::Layer net = found != sending.network.layers.end()
                                       ? found->second
                                       : NetstatInfo::Layer{.redundancy_percent = 0};
    append_row(columns, {{"stream_level", static_cast<int>(level)},
                         {"real_v_kbps_n", net.send_kbps},
                         {"vrr", net.redundancy_percent},
                         {"vfkm", net.min_fec_k},
                         {"vdfn", net.dropped_frames},
                         {"vin", net.key_frames},
                         {"v_p_k", net.fec_k},
                         {"v_p_n", net.fec_n},
                         {"qos_v_fps", layer.target_fps},
                         {"v_fps", layer.sent_fps},
                         {"real_v_kbps", layer.sent_kbps},
                         {"qos_v_kbps", layer.encoder_target_kbps},
                         {"vljf", layer.long_drop ? 1 : 0},
                         {"avg_qp", net.mean_qp},
                         {"avg_jump_fr", layer.skipped_fps},
                         {"avg_over_en_rate", kNotMeasured},
                         {"vrdb", net.downstream_limit_kbps},
                         {"avg_en_usage", std::max(net.encode_usage_percent, 0)},
                         {"real_v_res", resolution(layer.width, layer.height)}});
  }
  return columns;
}

// True as soon as one layer is published, watched or not. This asks for less than layer_columns(),
// so a report can have video figures in "tx" while its "multi_pub_video" entries are null.
bool publishes_video(const RxTxSample& sample) {
  return std::ranges::any_of(sample.sending.layers,
                             [](const auto& entry) { return entry.second.published; });
}

// The part of the document that is said once for the call: plain values, not columns.
// BuildRxtxJson() adds its columns to the same object, so no key here may also be a column key;
// JsonCpp cannot append to a text or a number.
Json::Value header(const RxTxInfo& info) {
  Json::Value root;
  root["ver"] = kRecordVersion;
  root["time"] = time_ms_ftime();
  root["uid"] = info.uid;
  root["cid"] = info.cid;
  root["net"] = root["isp"] = "unknown";
  root["device"] = info.device;
  root["platform"] = GetOsVersionName();
  root["sdk_ver"] = kSdkVersion;
  root["push_url"] = info.push_url;
  root["turn_ip"] = info.turn_ip;
  root["proxy_ip"] = info.proxy_ip;
  root["p2p"] = info.p2p;
  root["meeting"] = info.meeting;
  root["live"] = info.live;
  root["qos_scene"] = kQosScene;
  root["qos_strategy"] = info.video_adaptive_strategy;
  root["audio_JB_strategy"] = info.compat.audio_jitter_type;
  root["qos_grayscale_type1"] = info.compat.video_init_bitrate_mode;
  root["qos_grayscale_type2"] = info.compat.arq_mode;
  root["qos_grayscale_type3"] = info.compat.bwe_mode;
  root["qos_grayscale_type4"] = info.compat.video_turn_off;
  root["connect_state"] = info.connect_state;
  root["smm"] = info.simulcast_mode;
  root["samples"] = info.samples.size();
  // The nominal length in seconds, not a measured one: 30 samples give 60. The measured period of
  // each sample goes into "sample_interval".
  root["interval"] = info.samples.size() * kSecondsPerSample;
  for (const auto& [key, ms] : {std::pair{"signalling_time", info.signalling_time_ms},
                                {"connect_time", info.connect_time_ms}}) {
    // A time of 0 or less leaves its key out of the document, and the log line is skipped too.
    if (ms <= 0) continue;
    root[key] = ms;
    log_info("{0} {1}", key, ms);
  }
  return root;
}

}  // namespace

// Writes the header, then goes through the samples once, and each adds one entry to the columns of
// the root, of "rx" and of "tx". Index 4 in any of these columns therefore means the fifth sample.
// Without samples there are no columns, and neither "rx" nor "tx" appears.
std::string BuildRxtxJson(const RxTxInfo& info, const std::string& compat_id,
                          const std::string& app_key) {
  Json::Value root = header(info);
  root["device_detail_info"] = compat_id;
  root["appkey"] = app_key;
  // Decided once for the whole report, so that the video columns have a figure for each sample or
  // do not exist. If it were decided sample by sample and video began with the third, "v_lost"
  // would hold that figure at index 0, where it would be read as the first sample's.
  const bool with_video = std::ranges::any_of(info.samples, publishes_video);
  for (const RxTxSample& sample : info.samples) {
    append_row(root, {{"a_p_volume", sample.playout_level},
                      {"a_c_interval", sample.captured_audio_ms},
                      {"a_p_interval", sample.played_audio_ms},
                      {"sample_interval", sample.period_ms},
                      {"ov", sample.sending.network.protocol_version},
                      {"multi_pub_video", layer_columns(sample.sending)}});
    // Two levels of columns: the outer index is the sample, the inner one the member. Two samples
    // with three audio members each give an "audio" list of two objects, whose "u" lists hold
    // three ids. Members are matched by "u", since their number can differ from sample to sample.
    append_row(root["rx"], {{"audio", member_columns(sample.audio)},
                            {"video", member_columns(sample.video)},
                            {"net", member_columns(sample.net)}});
    append_sent_audio(root["tx"], sample.sending);
    if (with_video) append_sent_video(root["tx"], sample.sending);
  }
  return json::compact_line(root);
}

}  // namespace plax::report
