#include "base/file_beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace plax {
namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The components of `name`, or nothing when the name is refused.
std::optional<std::vector<std::string>> components(std::string_view name) {
  if (name.starts_with('/')) return std::nullopt;
  std::vector<std::string> parts;
  while (!name.empty()) {
    const size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    name.remove_prefix(slash == std::string_view::npos ? name.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    parts.emplace_back(part);
  }
  return parts;
}

// The folder itself is followed: where it points is the host's choice.
File open_root(std::string_view folder) {
  const std::string path = folder.empty() ? "." : std::string(folder);
  return File(path, O_RDONLY | O_DIRECTORY);
}

// One step down, to a real folder. With `create` a missing one is made first.
File step_into(const File& at, const std::string& part, bool create) {
  File next(::openat(at.descriptor(), part.c_str(), kFolderFlags));
  if (!next && create && errno == ENOENT &&
      (::mkdirat(at.descriptor(), part.c_str(), kFolderMode) == 0 || errno == EEXIST)) {
    next = File(::openat(at.descriptor(), part.c_str(), kFolderFlags));
  }
  return next;
}

// Down `count` steps from `start`. Empty when a step fails, and when `count` is 0.
File walk(const File& start, const std::vector<std::string>& parts, size_t count, bool create) {
  File at;
  for (size_t index = 0; index < count; ++index) {
    at = step_into(index == 0 ? start : at, parts[index], create);
    if (!at) return {};
  }
  return at;
}

bool is_regular_at(const File& folder, const std::string& name) {
  struct stat status {};
  return ::fstatat(folder.descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(status.st_mode);
}

// Walks to the folder that holds the last component of `name` below the open `folder`, as real
// folders, and hands both to `action`; an empty result when the name or a step is refused.
template <typename Action>
auto at_last(const File& folder, std::string_view name, Action action)
    -> decltype(action(folder, std::string())) {
  const std::optional<std::vector<std::string>> parts = components(name);
  if (!folder || !parts || parts->empty()) return {};
  const size_t steps = parts->size() - 1;
  const File parent = walk(folder, *parts, steps, false);
  if (steps > 0 && !parent) return {};
  return action(steps > 0 ? parent : folder, parts->back());
}

File open_regular(const File& parent, const std::string& name, int flags) {
  // O_NONBLOCK keeps the open from waiting for a FIFO's other end; on a regular file it changes
  // nothing. O_TRUNC waits for the checks, so that a file that is refused keeps its content.
  File file(::openat(parent.descriptor(), name.c_str(),
                     (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode));
  struct stat status {};
  if (!file || ::fstat(file.descriptor(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  if ((flags & O_ACCMODE) == O_RDONLY) return file;
  // A file that is written into is the user's alone: one that another user owns, who could read
  // what is written or change it, is refused, and one that others may read is closed to them.
  if (status.st_uid != ::geteuid() ||
      ((status.st_mode & 07777) != kFileMode && ::fchmod(file.descriptor(), kFileMode) != 0) ||
      ((flags & O_TRUNC) != 0 && ::ftruncate(file.descriptor(), 0) != 0)) {
    return {};
  }
  return file;
}

}  // namespace

File OpenFileAt(const File& folder, std::string_view name, int flags) {
  return at_last(folder, name, [flags](const File& parent, const std::string& last) {
    return open_regular(parent, last, flags);
  });
}

File OpenFileBeneath(std::string_view folder, std::string_view name, int flags) {
  return OpenFileAt(open_root(folder), name, flags);
}

File OpenFolderBeneath(std::string_view folder, std::string_view name, bool create) {
  const std::optional<std::vector<std::string>> parts = components(name);
  File root = open_root(folder);
  if (!parts || parts->empty()) return parts ? std::move(root) : File();
  return root ? walk(root, *parts, parts->size(), create) : File();
}

bool WriteFileBeneath(std::string_view folder, std::string_view name, std::string_view data) {
  return OpenFileBeneath(folder, name, O_WRONLY | O_CREAT | O_TRUNC).write(data);
}

std::optional<std::string> ReadFileBeneath(std::string_view folder, std::string_view name) {
  File file = OpenFileBeneath(folder, name, O_RDONLY);
  if (!file) return std::nullopt;
  return file.read();
}

bool RemoveFileBeneath(std::string_view folder, std::string_view name) {
  return at_last(open_root(folder), name, [](const File& parent, const std::string& last) {
    // A name that is swapped for a link after the check is still only unlinked, never followed.
    return is_regular_at(parent, last) && ::unlinkat(parent.descriptor(), last.c_str(), 0) == 0;
  });
}

bool RenameFileAt(const File& folder, std::string_view from, std::string_view to) {
  const std::optional<std::vector<std::string>> source = components(from);
  const std::optional<std::vector<std::string>> target = components(to);
  if (!folder || !source || source->size() != 1 || !target || target->size() != 1) return false;
  const std::string& old_name = source->front();
  const std::string& new_name = target->front();
  struct stat status {};
  const bool target_free =
      ::fstatat(folder.descriptor(), new_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0
          ? errno == ENOENT
          : S_ISREG(status.st_mode);
  return target_free && is_regular_at(folder, old_name) &&
         ::renameat(folder.descriptor(), old_name.c_str(), folder.descriptor(), new_name.c_str()) ==
             0;
}

void RemoveRegularFilesIn(const File& folder) {
  if (!folder) return;
  // A descriptor of its own, so that the listing starts at the beginning and closes with it.
  const int listed = ::openat(folder.descriptor(), ".", kFolderFlags);
  if (listed < 0) return;
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listed), &::closedir);
  if (!listing) {
    ::close(listed);
    return;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || !is_regular_at(folder, name)) continue;
    ::unlinkat(folder.descriptor(), name.c_str(), 0);
  }
}

}  // namespace plax
