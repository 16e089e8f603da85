/*
 * Finds an x264 library at run time and fills a table of its functions. The candidates are tried
 * in order, and the first that has every function is kept open for the life of the object, because
 * the table points into its code.
 */
#include "media/codec/video/x264_load.h"

#include <string>

#include "base/file_util.h"
#include "base/sdk_log.h"

namespace plax {
namespace {

std::vector<std::filesystem::path> default_candidates() {
  // With an X264_BUILD of 164 this is libx264.so.164.
  const std::string name = "libx264.so." + std::to_string(X264_BUILD);
  return {ubrik::GetCurrentModuleDirectory() + name, name};
}

bool resolve_all(const SharedLibrary& library, X264Functions& x264) {
  // x264 puts its build number into the name of this one export, so a library of another build
  // fails here.
  const std::string open_name = "x264_encoder_open_" + std::to_string(X264_BUILD);
  // Stops at the first missing name, so a failed try may leave the table partly filled; loaded()
  // is what tells whether it can be used.
  return library.resolve("x264_picture_init", x264.picture_init) &&
         library.resolve(open_name.c_str(), x264.encoder_open) &&
         library.resolve("x264_encoder_close", x264.encoder_close) &&
         library.resolve("x264_encoder_encode", x264.encoder_encode) &&
         library.resolve("x264_encoder_reconfig", x264.encoder_reconfig) &&
         library.resolve("x264_param_default", x264.param_default) &&
         library.resolve("x264_param_apply_profile", x264.param_apply_profile) &&
         library.resolve("x264_param_default_preset", x264.param_default_preset);
}

}  // namespace

X264Load::X264Load() : X264Load(default_candidates()) {}

X264Load::X264Load(const std::vector<std::filesystem::path>& candidates) {
  for (const std::filesystem::path& path : candidates) {
    SharedLibrary library(path);
    if (resolve_all(library, functions_)) {
      // Keeps the library open beyond this round; one that failed is let go when the round ends.
      library_ = std::move(library);
      log_info("load x264 dll success!!");
      return;
    }
  }
  log_error("load x264 dll fail!!");
}

}  // namespace plax
