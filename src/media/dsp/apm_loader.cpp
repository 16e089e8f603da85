/*
 * Opens the audio plug-in and shares it through reference-counted pointers. The mutex guards only
 * the pointer: users copy it and then call the plug-in without the lock. Each copy keeps the
 * library in memory, so Load and Unload may run while another thread is still inside the plug-in.
 */
#include "media/dsp/apm_loader.h"

#include <string>

#include "base/file_util.h"
#include "base/string_util.h"
#include "media/dsp/audio_processing_base.h"

namespace plax_audio {
namespace {

constexpr char kPluginName[] = "libplax_audio_process.so";

std::shared_ptr<const ApmPlugin> open_plugin(const std::filesystem::path& path) {
  auto plugin = std::make_shared<ApmPlugin>();
  // Absolute, so that the system's search path is never used.
  std::error_code error;
  const plax::SharedLibrary& library = plugin->library =
      plax::SharedLibrary(std::filesystem::absolute(path, error));
  // Without this function no instance can be made, so the file is rejected. The others may be
  // absent, and callers must check them for null, as SetPath does.
  if (!library.resolve("plax_apm_create", plugin->create)) return nullptr;
  library.resolve("plax_apm_destroy", plugin->destroy);
  library.resolve("plax_apm_init", plugin->init);
  library.resolve("plax_apm_init_ex", plugin->init_ex);
  library.resolve("plax_apm_process", plugin->process);
  library.resolve("plax_apm_reverse_stream", plugin->reverse_stream);
  library.resolve("plax_set_path", plugin->set_path);
  return plugin;
}

// One code point per element, whatever the host's locale.
std::wstring to_wide(std::string_view utf8) {
  std::wstring wide;
  for (const char16_t unit : ubrik::UTF8ToUTF16(utf8)) {
    const bool low_surrogate = (unit & 0xFC00) == 0xDC00;
    if (low_surrogate && !wide.empty()) {
      // Joins a surrogate pair: for D83D DE00 the low ten bits are 0x3D and 0x200, which give
      // 0x10000 + 0xF600 = 0x1F600. This needs a wchar_t of 32 bits, as on Linux.
      wide.back() = 0x10000 + ((wide.back() & 0x3FF) << 10 | (unit & 0x3FF));
    } else {
      wide.push_back(unit);
    }
  }
  return wide;
}

}  // namespace

bool PLAXApmLoader::Load(const std::filesystem::path& path) {
  // Opened before the lock is taken, so that slow file access does not hold up plugin().
  auto plugin =
      open_plugin(path.empty() ? ubrik::GetCurrentModuleDirectory() + kPluginName : path.native());
  std::lock_guard lock(mutex_);
  // A failed load also replaces the old plug-in, leaving none. The old one ends up in the local
  // pointer, which is declared before the lock and so is released after the mutex is free.
  plugin_.swap(plugin);
  return plugin_ != nullptr;
}

void PLAXApmLoader::Unload() {
  std::lock_guard lock(mutex_);
  plugin_.reset();
}

void PLAXApmLoader::SetPath(std::string_view dump_path) const {
  // The copy keeps the plug-in's code in memory during the call, even if Unload runs meanwhile.
  const auto loaded = plugin();
  if (loaded && loaded->set_path) loaded->set_path(to_wide(dump_path).c_str());
}

std::shared_ptr<const ApmPlugin> PLAXApmLoader::plugin() const {
  std::lock_guard lock(mutex_);
  return plugin_;
}

std::shared_ptr<const ApmPlugin> loaded_apm_plugin() {
  const auto loader = PLAXApmLoader::GetExistingInstance();
  return loader ? loader->plugin() : nullptr;
}

// Worked out afresh on each call, so the answer can change after Load or Unload.
int GetApmSampleRate() {
  return loaded_apm_plugin() ? kPluginProcessingRateHz : kBuiltInProcessingRateHz;
}

}  // namespace plax_audio
