// A camera as a video source: it picks the capture format nearest to the size asked for, sets the
// frame rate as far as the camera allows, and hands each frame on as a picture.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/v4l2/camera.h"
#include "sdk/device/video/video_source.h"

namespace plax {

// Made, started, stopped and destroyed on the video capture thread.
class VideoCapture final : public VideoSourceBase {
 public:
  explicit VideoCapture(std::shared_ptr<v4l2::SystemCalls> calls) : calls_(std::move(calls)) {}
  ~VideoCapture() override;

  std::string GetDeviceId() const override { return path_; }
  // Running already, it keeps going when the request names no size or the size it has.
  bool Start(VideoInParam param, VideoFrameCallback on_frame) override;
  bool Stop() override;
  // Stays true when the camera stops delivering, until it is stopped.
  bool IsStarted() const override { return started_; }
  VideoCaptureParam GetCaptureParam() const override;

 private:
  bool SetFrameSize(int width, int height);
  void SetFrameRate(int fps);
  void ReadInForce();

  const std::shared_ptr<v4l2::SystemCalls> calls_;
  std::unique_ptr<v4l2::Camera> camera_;
  int width_ = 640;
  int height_ = 480;
  int fps_ = 25;
  std::string path_;
  bool mjpg_ = true;
  std::atomic<bool> started_ = false;
};

}  // namespace plax
