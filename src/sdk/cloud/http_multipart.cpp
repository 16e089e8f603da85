#include "sdk/cloud/http_multipart.h"

#include <utility>

namespace plax {

void HttpMultipart::AddJsonPart(const std::string& name, std::string_view value) {
  AddPart("name=\"" + name + '"', "application/json", value);
}

void HttpMultipart::AddFilePart(const std::string& name, std::string_view content,
                                const std::string& file_name) {
  // No blank before "filename": these are the bytes that the service receives.
  AddPart("name=\"" + name + "\";filename=\"" + file_name + '"', "application/octet-stream",
          content);
}

std::string HttpMultipart::Finish() {
  body_.append("--").append(kBoundary).append("--\r\n");
  return std::exchange(body_, {});
}

void HttpMultipart::AddPart(const std::string& disposition, std::string_view type,
                            std::string_view content) {
  body_.append("--").append(kBoundary).append("\r\n");
  body_.append("Content-Disposition: form-data; ").append(disposition).append("\r\n");
  body_.append("Content-Type: ").append(type).append("\r\n\r\n");
  body_.append(content).append("\r\n");
}

}  // namespace plax
