// x264 is not linked: it is loaded at run time where it is installed. Thread-safe, since nothing
// changes after construction.
#pragma once

// x264.h needs the fixed-width types first.
#include <cstdint>
// clang-format off
#include <x264.h>
// clang-format on

#include <filesystem>
#include <vector>

#include "base/shared_library.h"
#include "base/singleton.h"

namespace plax {

struct X264Functions {
  decltype(&x264_picture_init) picture_init;
  decltype(&x264_encoder_open) encoder_open;
  decltype(&x264_encoder_close) encoder_close;
  decltype(&x264_encoder_encode) encoder_encode;
  decltype(&x264_encoder_reconfig) encoder_reconfig;
  decltype(&x264_param_default) param_default;
  decltype(&x264_param_apply_profile) param_apply_profile;
  decltype(&x264_param_default_preset) param_default_preset;
};

class X264Load : public ubrik::Singleton<X264Load> {
 public:
  // Looks beside this library and then on the system's path, for the very build of x264 whose
  // header we were compiled with: the layout of its parameter record changes between builds.
  X264Load();
  // Takes the first of the files that has all the functions.
  explicit X264Load(const std::vector<std::filesystem::path>& candidates);

  bool loaded() const { return static_cast<bool>(library_); }
  // Only when loaded.
  const X264Functions& functions() const { return functions_; }

 private:
  SharedLibrary library_;
  X264Functions functions_{};
};

}  // namespace plax
