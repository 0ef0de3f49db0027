#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/file_identity.hpp"

// Writing a restored archive into the user's folder: every file first lands in a staging folder
// of fresh files, and only then moves into place by rename. A link that was already in the folder
// is followed as a backup of it followed it; anything that appears while the restore runs is
// never written through.
namespace tolvane::platform {

// A file of a staging folder, open for writing.
class StagedFile {
 public:
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  ~StagedFile();

  // The system's text when the bytes could not all be written.
  Status write(std::span<const char> bytes);
  // Flushes the file to disk and closes it.
  Status finish();

 private:
  friend class StagingFolder;
  explicit StagedFile(int fd) : fd_(fd) {}
  int fd_;
};

// A fresh folder (0700) inside the target folder, removed with whatever is left in it when
// dropped.
class StagingFolder {
 public:
  // Removes what an earlier restore left (every entry of `parent` whose name begins with
  // `prefix`: a folder with its content, a link or file itself, never followed), then makes the
  // folder, named `prefix` followed by random characters.
  static Result<StagingFolder> create(const std::filesystem::path& parent, std::string_view prefix);

  StagingFolder(StagingFolder&& other) noexcept;
  StagingFolder& operator=(StagingFolder&&) = delete;
  StagingFolder(const StagingFolder&) = delete;
  ~StagingFolder();

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }

  // A new file of the folder, created exclusively, owner read-write.
  Result<StagedFile> create_file(const std::string& name);

 private:
  StagingFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
};

// A place inside the target folder, one name per component (none holds "/").
using TargetPath = std::vector<std::string>;

// A folder of the target opened for the moves, closed when dropped.
class TargetFolder {
 public:
  TargetFolder(TargetFolder&& other) noexcept;
  TargetFolder& operator=(TargetFolder&&) = delete;
  TargetFolder(const TargetFolder&) = delete;
  ~TargetFolder();

 private:
  friend class RestoreTarget;
  explicit TargetFolder(int fd) : fd_(fd) {}
  int fd_;
};

class RestoreTarget {
 public:
  // The folder must exist; its identity now is the one the moves expect.
  static Result<RestoreTarget> open(const std::filesystem::path& folder);

  // Before anything changes: checks that the first `count` components of `path` are folders or
  // missing (links to folders followed), and notes the links met. The system's text otherwise.
  Status check_folders(const TargetPath& path, std::size_t count);
  // Before anything changes: checks that `path` is no folder (links followed), and notes a
  // link to a file there.
  Status check_file(const TargetPath& path);

  // Opens the first `count` components of `path`, creating missing folders (0700). A link is
  // followed only when check_folders noted the same link leading to the same folder.
  Result<TargetFolder> open_folders(const TargetPath& path, std::size_t count);

  // Moves `staged` of `staging` to the last component of `path` in `parent`, replacing what is
  // there by rename (a replaced regular file's mode is kept). A link check_file noted, still the
  // same and still leading to the same file, has that file's content replaced instead.
  Status move_in(TargetFolder& parent, StagingFolder& staging, const std::string& staged,
                 const TargetPath& path);

 private:
  struct NotedLink {
    FileIdentity link;
    FileIdentity target;
    bool folder = false;
  };
  RestoreTarget(std::filesystem::path folder, FileIdentity identity)
      : folder_(std::move(folder)), identity_(identity) {}

  std::filesystem::path folder_;
  FileIdentity identity_;
  // Keyed by the components joined with "/".
  std::map<std::string, NotedLink> links_;
};

}  // namespace tolvane::platform
