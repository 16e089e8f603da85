#include "sdk/device/video/capture_data_output.h"

#include "base/json.h"
#include "media/picture/frame_conversion.h"

namespace plax {
namespace {

constexpr int kAsCaptured = static_cast<int>(PixelFormat::kOpaque);

}  // namespace

void CaptureDataOutput::SetCallback(const std::string& json, PLAXVideoDataCallback callback,
                                    const void* user_data) {
  const auto parameters = json::parse_object(json);
  const int subtype = parameters ? json::get<int>(*parameters, "subtype") : 0;
  const std::lock_guard lock(mutex_);
  subtype_ = subtype;
  callback_ = callback;
  user_data_ = user_data;
}

void CaptureDataOutput::Deliver(const std::string& id, const PicRegion& picture) {
  int subtype;
  PLAXVideoDataCallback callback;
  const void* user_data;
  {
    const std::lock_guard lock(mutex_);
    subtype = subtype_;
    callback = callback_;
    user_data = user_data_;
  }
  if (!callback) return;

  const int format = static_cast<int>(picture.format);
  const bool as_is = subtype == format || subtype == kAsCaptured;
  Json::Value description(Json::objectValue);
  if (!id.empty()) description["id"] = id;
  description["subtype"] = as_is ? format : subtype;
  // Applications read this with its final line feed.
  const std::string json = json::compact_line(description);

  Bytes converted;
  if (!as_is) converted = ConvertPicRegionFormat(&picture, static_cast<PixelFormat>(subtype));
  const Bytes& bytes = as_is ? picture.data : converted;
  callback(static_cast<uint64_t>(picture.time_ms), reinterpret_cast<const char*>(bytes.data()),
           static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(picture.width),
           static_cast<uint32_t>(picture.height), json.c_str(), user_data);
}

}  // namespace plax
