/*
 * Log lines for one rate step are built from the call's state and the step's own figures. Two
 * separate tests of calm decide what is written: one leaves out the summary and its stream lines,
 * the other lowers the line of rates to the trace level. Those rates come from the difference
 * between the traffic counters of this step and the last, so the counters and the time are saved
 * at the end of each step.
 */
#include "engine/qos/bbr_rate_log.h"

#include <string>

#include "base/clock.h"
#include "base/engine_log.h"

namespace plax {
namespace {

bool link_is_calm(const QosState& state, const BbrRateLog::Step& step) {
  const SendRates& rates = state.rates;
  // A round trip spread over 200 ms or a loss over 5 % rules out calm for both kinds of call. Only
  // then do the limits differ.
  if (step.update.largest_rtt_sample_ms - step.update.min_rtt_ms > 200 ||
      state.loss.figures().cur_lr > 5) {
    return false;
  }
  if (state.call.is_video()) {
    // With a ceiling of 1000 kbps, a bandwidth of 650 is not calm even with empty queues.
    return rates.bandwidth_bps >= 0.7 * rates.ceiling_bps() && step.average_queue_ms <= 100;
  }
  return backlog_ms(step.backlog.audio, rates.bandwidth_bps) <= 20 &&
         state.audio.red_level() == 0 && state.audio.codec_kbps() >= 20;
}

void write_stream(const char* name, const PublishedStream* stream) {
  // Streams with at most 5 % redundancy get no line, nor does a stream that is not published.
  if (!stream || stream->redundancy.ratio() <= 0.05f) return;
  const CodecSetting& setting = stream->codec.current();
  ELOG_SINK(kInfo, "#Core_info %s stream ssrc:%x v_set %d v_red:%.2f frame %d res %.2f", name,
            stream->ssrc, setting.kbps, stream->redundancy.ratio(), setting.fps, setting.ratio);
}

void write_summary(const QosState& state, const BbrRateLog::Step& step) {
  const NetworkControlUpdate& update = step.update;
  const AudioRateControl& audio = state.audio;
  const auto ms = [&](uint64_t bytes) { return backlog_ms(bytes, state.rates.bandwidth_bps); };
  // The text brings its own leading space because the format has none after bw_max. Without video
  // it is empty.
  const std::string streams =
      state.call.is_video()
          ? " streams " + std::to_string(static_cast<int>(state.call.simulcast_mode))
          : "";
  // The arguments must stay in the order of the format. Here bw is the measured delivery rate, not
  // the adopted bandwidth, and the four buffers and t_buf are times to drain at the adopted
  // bandwidth.
  ELOG_SINK(kInfo,
            "#Core_info infly %u cwnd %u pacing %u target %u bw %u bw_max %d%s a_set %d a_red %d "
            "a_len:%d a_sap %d rtt_l %d rtt_h %d min_rtt %d down_d %d t_buf %d cur_lr %.2f "
            "random_lr %d a_arq_buf %d a_buf %d v_arq_buf %d v_buf %d ",
            update.bytes_in_flight, state.controller->get_congestion_window(),
            state.rates.pacing_bps / 1000, step.target_bps / 1000, update.delivery_rate_bps / 1000,
            step.best_bandwidth_bps / 1000, streams.c_str(), audio.codec_kbps(), audio.red_level(),
            audio.packet_ms(), audio.sample_rate_hz(), update.smallest_rtt_sample_ms,
            update.largest_rtt_sample_ms, update.min_rtt_ms, update.excess_feedback_delay_ms,
            ms(step.backlog.total()), state.loss.figures().cur_lr, update.random_loss_percent,
            ms(step.backlog.audio_rtx), ms(step.backlog.audio), ms(step.backlog.video_rtx),
            ms(step.backlog.video));
  if (!state.call.is_video()) return;
  write_stream("small", state.streams.find(VideoSimulcastRes::kLow));
  write_stream("big", state.streams.find(VideoSimulcastRes::kHigh));
}

}  // namespace

void BbrRateLog::write(const QosState& state, const Step& step) {
  const int64_t now = now_ms();
  if (engine_logger().enabled()) {
    if (!link_is_calm(state, step)) write_summary(state, step);
    write_rates(state, step, now - last_step_ms_);
  }
  // Saved even while the logger is off, so that the first line after it is switched on covers one
  // step and not the whole silent time.
  last_traffic_ = state.traffic;
  last_step_ms_ = now;
}

void BbrRateLog::write_rates(const QosState& state, const Step& step, int64_t elapsed_ms) const {
  // Taking a pointer to member lets one helper read the same counter from both snapshots.
  const auto kbps = [&](uint64_t TrafficCounters::*counter) {
    return kbps_between(last_traffic_.*counter, state.traffic.*counter, elapsed_ms);
  };
  const SendRates& rates = state.rates;
  const LossFigures& loss = state.loss.figures();
  const int32_t queued_ms = backlog_ms(step.backlog.total(), rates.bandwidth_bps);
  // A smoothed loss of -1, which stands for no sample yet, passes as calm. The queue is the
  // momentary one here, whereas the summary's test for video uses the average.
  const bool calm = kbps(&TrafficCounters::pacer_in) <= rates.pacing_bps / 1000 &&
                    state.audio.red_level() == 0 && state.audio.smoothed_loss_percent() <= 1 &&
                    queued_ms <= 100 && state.loss.meeting_downstream() <= 3;
  const EngineLogLevel level = calm ? EngineLogLevel::kTrace : EngineLogLevel::kInfo;
  // Leaves before the streams are looked up and the line is formatted, as this runs on every step.
  if (!engine_logger().admits(level)) return;

  const PublishedStream* high = state.streams.find(VideoSimulcastRes::kHigh);
  const PublishedStream* low = state.streams.find(VideoSimulcastRes::kLow);
  // A stream that is not published shows as 0. o_bw is the adopted bandwidth and i_bw the delivery
  // rate; buf is the momentary queue and avg_buf the smoothed one.
  engine_log_to_sink(
      {level, __FILE__, __LINE__},
      "core_info, e_in:%u, p_in:%u, p_out:%d, v_in:%u, rtx_in:%u, h_c:%d, l_c:%d, o_bw:%d, "
      "i_bw:%d, t:%d, v_red:%.2f a_c:%d, red:%d, loss:%.2f, avg_loss:%.2f, buf:%d, avg_buf:%d, "
      "rtt:%d, r_d:%.2f",
      kbps(&TrafficCounters::encoded_video), kbps(&TrafficCounters::pacer_in),
      rates.pacing_bps / 1000, kbps(&TrafficCounters::video_in), kbps(&TrafficCounters::rtx_in),
      high ? high->granted_kbps : 0, low ? low->granted_kbps : 0, rates.bandwidth_bps / 1000,
      step.update.delivery_rate_bps / 1000, step.target_bps / 1000,
      high ? high->redundancy.ratio() : 0, state.audio.codec_kbps(), state.audio.red_level(),
      loss.cur_lr, state.audio.smoothed_loss_percent(), queued_ms, step.average_queue_ms,
      step.update.smallest_rtt_sample_ms, state.loss.meeting_downstream());
}

}  // namespace plax
