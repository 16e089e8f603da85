/*
 * Joins a push's counters with the machine's memory and CPU figures, and turns a list of such
 * samples into one JSON document. TakeSample leaves the two encode times at 0 for its caller to
 * fill in. PushReportJson writes the heading under "device" and passes the samples through
 * statistic in the order given. Nothing is kept between calls.
 */
#include "sdk/live/push_report.h"

#include <json/value.h>

#include "base/json.h"
#include "base/string_util.h"
#include "base/system_info.h"

namespace plax_livestream {
namespace {

Json::Value statistic(const PushSample& sample) {
  const plax::LivePushStats& p = sample.push;
  Json::Value s;
  s["video_total_ptks"] = p.video_total_pkts;
  s["video_arq_pkts"] = p.video_arq_pkts;
  s["video_max_respond_pkts"] = p.video_max_respond_pkts;
  s["audio_total_ptks"] = p.audio_total_pkts;
  s["audio_arq_pkts"] = p.audio_arq_pkts;
  s["audio_max_respond_pkts"] = p.audio_max_respond_pkts;
  // The ratios travel as whole numbers, cut toward zero.
  s["loss_rate"] = static_cast<int32_t>(p.loss_rate);
  s["audio_redundancy_rate"] = static_cast<int32_t>(p.audio_redundancy_rate);
  s["video_redundancy_rate"] = static_cast<int32_t>(p.video_redundancy_rate);
  s["audio_queuing_delay"] = p.audio_queuing_delay;
  s["video_queuing_delay"] = p.video_queuing_delay;
  s["audio_encode_bitrate"] = p.audio_encode_bitrate;
  s["video_encode_bitrate"] = p.video_encode_bitrate;
  s["audio_send_bitrate"] = p.audio_send_bitrate;
  s["video_send_bitrate"] = p.video_send_bitrate;
  s["padding_bitrate"] = p.padding_bitrate;
  s["audio_setting_bitrate"] = p.audio_setting_bitrate;
  s["video_setting_bitrate"] = p.video_setting_bitrate;
  s["probe_bandwidth"] = p.probe_bandwidth;
  s["bandwidth_utilization_ratio"] = static_cast<int32_t>(p.bandwidth_utilization_ratio);
  s["max_rtt"] = p.max_rtt;
  s["avg_rtt"] = p.avg_rtt;
  // Fixed at 0, like the frame rates and the capture size below, so these zeros are not
  // measurements.
  s["net_work_level"] = 0;
  s["video_encode_framerate"] = 0;
  s["video_encode_width"] = sample.video_encode_width;
  s["video_encode_height"] = sample.video_encode_height;
  s["video_encode_time"] = sample.video_encode_ms;
  s["audio_encode_time"] = sample.audio_encode_ms;
  s["video_capture_framerate"] = 0;
  s["video_capture_width"] = 0;
  s["video_capture_height"] = 0;
  // "%%" prints one percent sign: 8 processors at 12.5 and 40 give "num=8 app=12.50%
  // total=40.00%".
  s["cpu"] = ubrik::StringPrintf("num=%d app=%.2f%% total=%.2f%%", sample.processor_count,
                                 sample.app_cpu_percent, sample.system_cpu_percent);
  // The division is by 1000 and in integers: 204800 kB shows as 204MB, and less than 1000 kB as
  // 0MB.
  s["memory"] = ubrik::StringPrintf("app=%dMB app_percent=%.2f%%0 total_precent=%.2f%%",
                                    sample.app_memory_kb / 1000, sample.app_memory_percent,
                                    sample.memory_load_percent);
  return s;
}

}  // namespace

PushSample TakeSample(const plax::LivePushStats& push, int width, int height) {
  PushSample sample;
  const plax::MemoryInfo memory = plax::GetMemoryInfo();
  sample.app_memory_kb = static_cast<int32_t>(memory.process_kb);
  sample.app_memory_percent = memory.process_percent;
  sample.memory_load_percent = memory.system_load_percent;
  const plax::CpuUsage cpu = plax::GetCpuUsage();
  sample.system_cpu_percent = cpu.system_percent;
  sample.app_cpu_percent = cpu.process_percent;
  sample.processor_count = plax::GetProcessorTypeName().count;
  sample.push = push;
  sample.video_encode_width = width;
  sample.video_encode_height = height;
  return sample;
}

std::string PushReportJson(const PushReportHeading& heading,
                           const std::vector<PushSample>& samples) {
  Json::Value report;
  Json::Value& device = report["device"];
  // Written as a string, like session_id below: a reader that keeps JSON numbers as doubles loses
  // exact digits above 2^53, which a 64-bit id can pass.
  device["create_time"] = std::to_string(heading.create_time_ms);
  device["device_id"] = heading.device_id;
  device["model"] = "PC";
  device["platform"] = "PC";
  device["network"] = "WIFI";
  device["push_url"] = heading.push_url;
  device["sdk_version"] = "1.0.0";
  device["turn_url"] = heading.turn_url;
  device["session_id"] = std::to_string(heading.session_id);
  // Set before the loop so that a report without samples still carries an empty array; otherwise
  // the key would be absent.
  report["statistic"] = Json::arrayValue;
  for (const PushSample& sample : samples) report["statistic"].append(statistic(sample));
  return plax::json::compact(report);
}

}  // namespace plax_livestream
