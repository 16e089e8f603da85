#pragma once

#include <filesystem>
#include <string_view>

namespace plax {

// Catches the fatal signals for as long as it lives. A crash with a frame in this library or its
// plug-in leaves a text dump: the signal, the frames (as module+offset, for addr2line) and the
// memory map. Every crash then goes on to the action that was installed before.
//
// At most one exists at a time. Should a second be made over the first, it hands on to what the
// first replaced, never to itself.
class CrashHandler {
 public:
  // The plug-in counts only when it is loaded already.
  CrashHandler(const std::filesystem::path& dump_file, std::string_view plug_in_file_name);
  ~CrashHandler();
  CrashHandler(const CrashHandler&) = delete;
  CrashHandler& operator=(const CrashHandler&) = delete;
};

}  // namespace plax
