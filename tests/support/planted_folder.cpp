/*
 * Builds a data folder and an outside folder under one temporary root, plants links or a FIFO in
 * the first, and checks both afterwards. plant() comes before the code under test,
 * outside_unchanged() and still_planted() after it. large_file_made_ links them: it tells the
 * check whether a second outside file belongs there.
 */
#include "support/planted_folder.h"

#include <sys/stat.h>

#include <iterator>
#include <system_error>
#include <utility>

namespace plax::test {

namespace fs = std::filesystem;

constexpr char kOutsideFile[] = "file";
constexpr char kOutsideContent[] = "outside";
constexpr char kLargeFile[] = "large";

std::string large_content() {
  // 4194304 equal bytes and a different ending of 7, so that the end can be told from the rest.
  return std::string(4 << 20, 'o') + "the end";
}

std::string_view name_of(Planted kind) {
  switch (kind) {
    case Planted::kLinkToFile:
      return "a link to a file outside";
    case Planted::kLinkToFolder:
      return "a link to a folder outside";
    case Planted::kDanglingLink:
      return "a link to a missing name outside";
    case Planted::kFifo:
      return "a FIFO";
    case Planted::kLinkToLargeFile:
      return "a link to a large file outside";
  }
  return "?";
}

PlantedFolder::PlantedFolder() {
  root_.write(std::string("outside/") + kOutsideFile, kOutsideContent);
  fs::create_directories(data_);
}

void PlantedFolder::plant(std::string_view name, Planted kind) const {
  const fs::path at = data_ / name;
  fs::create_directories(at.parent_path());
  switch (kind) {
    case Planted::kLinkToFile:
      return fs::create_symlink(outside_ / kOutsideFile, at);
    case Planted::kLinkToFolder:
      return fs::create_directory_symlink(outside_, at);
    case Planted::kDanglingLink:
      // The target is not created. If something creates it through the link, outside_unchanged()
      // finds one entry too many.
      return fs::create_symlink(outside_ / "made", at);
    case Planted::kFifo:
      // mkfifo() reports failure by its result, so it is turned into an exception, as the
      // filesystem calls here throw by themselves.
      if (::mkfifo(at.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category());
      return;
    case Planted::kLinkToLargeFile:
      // Written once at most: writing it again for a later plant would hide a change made to it in
      // between.
      if (!std::exchange(large_file_made_, true))
        root_.write(std::string("outside/") + kLargeFile, large_content());
      return fs::create_symlink(outside_ / kLargeFile, at);
  }
}

bool PlantedFolder::outside_unchanged() const {
  // Contents are compared first; the count, 1 or 2 with the large file, then catches added names.
  return read_file(outside_ / kOutsideFile) == kOutsideContent &&
         (!large_file_made_ || read_file(outside_ / kLargeFile) == large_content()) &&
         std::distance(fs::directory_iterator(outside_), fs::directory_iterator()) ==
             1 + large_file_made_;
}

bool PlantedFolder::still_planted(std::string_view name, Planted kind) const {
  // Looks at the name itself without following it. It tells a link from a FIFO, but not where a
  // link points.
  const fs::file_status status = fs::symlink_status(data_ / name);
  return kind == Planted::kFifo ? fs::is_fifo(status) : fs::is_symlink(status);
}

}  // namespace plax::test
