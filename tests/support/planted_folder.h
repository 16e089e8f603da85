// A data folder beside a folder outside it, for tests of what the library does when a name that it
// keeps in the data folder was taken first by someone else: by a link out of it, or by a FIFO.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_folder.h"

namespace plax::test {

enum class Planted {
  kLinkToFile,    // to the one file outside
  kLinkToFolder,  // to the outside folder
  kDanglingLink,  // to a name outside that does not exist, which a create would make
  kFifo,          // with nobody at either end
  // To a file outside that is larger than a log grows before it is cut to its end; made with the
  // first such plant. Not among kEveryPlant, since only a log reads what it points to.
  kLinkToLargeFile,
};

inline constexpr Planted kEveryPlant[] = {Planted::kLinkToFile, Planted::kLinkToFolder,
                                          Planted::kDanglingLink, Planted::kFifo};

std::string_view name_of(Planted kind);

class PlantedFolder {
 public:
  // Makes the data folder, and the outside folder with its one file.
  PlantedFolder();

  // Puts `kind` at `name` below the data folder; the folders on the way are made real.
  void plant(std::string_view name, Planted kind) const;

  const std::filesystem::path& data() const { return data_; }
  const std::filesystem::path& outside() const { return outside_; }
  // The data folder's path ending in '/', as the library is given it.
  std::string folder() const { return data_.native() + '/'; }
  // The outside folder holds its one file as it was, and nothing else.
  bool outside_unchanged() const;
  // Whether `name` below the data folder is still the kind that was planted there.
  bool still_planted(std::string_view name, Planted kind) const;

 private:
  mutable bool large_file_made_ = false;
  TempFolder root_;
  std::filesystem::path data_ = root_ / "data";
  std::filesystem::path outside_ = root_ / "outside";
};

}  // namespace plax::test
