#pragma once

#include <string>
#include <string_view>

namespace plax {

// A multipart/form-data body, built in memory.
class HttpMultipart {
 public:
  // The service expects this very boundary.
  static constexpr std::string_view kBoundary = "15b5236f6ee1b9f2a64883a98f8c0d44";
  static std::string ContentType() {
    return std::string("multipart/form-data; boundary=").append(kBoundary);
  }

  void AddJsonPart(const std::string& name, std::string_view value);
  // A file's bytes, sent as the file `file_name`.
  void AddFilePart(const std::string& name, std::string_view content, const std::string& file_name);
  // Closes the form and gives up its bytes.
  std::string Finish();

 private:
  void AddPart(const std::string& disposition, std::string_view type, std::string_view content);

  std::string body_;
};

}  // namespace plax
