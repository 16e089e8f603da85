/*
 * Chooses the encoder and keeps it in step with the wanted parameters. A new one is started only
 * when there is none or the preference has changed; otherwise the call comes down to Init on the
 * present one.
 */
#include "media/codec/video/video_encoder_factory.h"

#include "media/codec/video/openh264_encoder.h"
#include "media/codec/video/x264_encoder.h"
#include "media/codec/video/x264_load.h"

namespace plax {
namespace {

std::unique_ptr<PlaxVideoEncoderBase> start_encoder(const VideoEncodeParam& param,
                                                    bool prefer_x264) {
  if (prefer_x264) {
    auto x264 = std::make_unique<X264Encoder>(X264Load::GetInstance());
    // On failure the x264 object is destroyed and OpenH264 gets its turn.
    if (x264->Init(param)) return x264;
  }
  auto openh264 = std::make_unique<OpenH264Encoder>();
  if (openh264->Init(param)) return openh264;
  return nullptr;
}

}  // namespace

bool CreateVideoEncoder(std::unique_ptr<PlaxVideoEncoderBase>& encoder,
                        const VideoEncodeParam& param, bool prefer_x264) {
  if (!encoder || encoder->prefer_x264() != prefer_x264) {
    // Replaces the old encoder only after the new one has started.
    if (auto started = start_encoder(param, prefer_x264)) encoder = std::move(started);
  }
  // For an encoder just started this second Init finds its session open at the same size and
  // merely repeats the rates.
  if (!encoder || !encoder->Init(param)) return false;
  // Records the wish, not the outcome. If x264 was preferred but OpenH264 had to step in, the next
  // frame sees an equal preference and does not try to load x264 again.
  encoder->set_prefer_x264(prefer_x264);
  return true;
}

}  // namespace plax
