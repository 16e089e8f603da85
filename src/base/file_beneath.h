// Files and folders that the library names inside a folder that it was given, above all the data
// folder, which other users of the machine may be able to write to before the library starts.
//
// The folder's own path is followed, since where it points is the host's choice. Below it nothing
// is: a symbolic link at any step of a name is refused, and so is anything but a regular file at
// the last step (or a real folder, where a folder is asked for). What stands in a name's place is
// then left exactly as it is. Nothing blocks on a FIFO, nothing throws and nothing is logged;
// failures show in the result only. What these functions create is the user's alone: files 0600,
// folders 0700. A file that is already there and is opened to be written is taken only when the
// user owns it, and is then brought to 0600.
//
// A name is one or more components separated by '/'. Empty components (a trailing '/') and "."
// components are skipped; a name that is absolute, or has a ".." component, is refused. An empty
// folder stands for the current one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/file.h"

namespace plax {

// Opens the regular file `name` below `folder`. `flags` are open(2)'s: an access mode with any of
// O_CREAT, O_TRUNC, O_APPEND and O_EXCL. The folders on the way must exist. A descriptor that is
// returned blocks as usual.
File OpenFileBeneath(std::string_view folder, std::string_view name, int flags);

// The same inside a folder that is already open, such as one from OpenFolderBeneath.
File OpenFileAt(const File& folder, std::string_view name, int flags);

// Opens the real folder `name` below `folder` (an empty `name` opens `folder` itself) for
// listing, or as the folder of the calls above. With `create`, folders that are missing on the
// way are made.
File OpenFolderBeneath(std::string_view folder, std::string_view name, bool create);

// Creates or replaces the regular file `name` below `folder`. True when all of `data` was written.
bool WriteFileBeneath(std::string_view folder, std::string_view name, std::string_view data);
// The whole regular file `name` below `folder`; nothing when it is no such file.
std::optional<std::string> ReadFileBeneath(std::string_view folder, std::string_view name);

// Removes `name` below `folder` when it is a regular file.
bool RemoveFileBeneath(std::string_view folder, std::string_view name);
// Renames the regular file `from` to `to`, both inside the open `folder` and of one component,
// replacing a regular file at `to`. What stands at `to` and is no regular file stays.
bool RenameFileAt(const File& folder, std::string_view from, std::string_view to);
// Removes the regular files directly inside the open `folder`; everything else stays.
void RemoveRegularFilesIn(const File& folder);

}  // namespace plax
