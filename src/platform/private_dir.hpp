#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "common/result.hpp"

// Files that other users must not be able to touch or swap: a folder of our own, created
// fresh, and files created in it exclusively, never through a link.
namespace tolvane::platform {

enum class ExistingFolder { Keep, CloseToOthers };

// Creates `folder` and its missing parents, each new one mode 0700. Folders already there keep
// their mode, except `folder` itself with CloseToOthers: when it is this user's, its group and
// other bits are cleared. Fails with the system's text ("... (os error N)").
Status make_private_folders(const std::filesystem::path& folder,
                            ExistingFolder existing = ExistingFolder::Keep);

// Clears the group and other permission bits of this user's file; a missing file is no error.
Status close_file_to_others(const std::filesystem::path& file);

// Creates a new folder in `parent` named `prefix` followed by random characters, mode 0700.
// Never reuses an existing folder.
Result<std::filesystem::path> make_private_dir(const std::filesystem::path& parent,
                                               std::string_view prefix);

// Creates a new empty file in `folder` named `prefix` followed by random characters, owner
// read-write only. Never reuses an existing name, never follows a link.
Result<std::filesystem::path> make_private_temp_file(const std::filesystem::path& folder,
                                                     std::string_view prefix);

// A file created exclusively (O_EXCL, O_NOFOLLOW) in a private folder, owner read-write.
// Move-only; closes the file when dropped.
class PrivateFile {
 public:
  // The folder must be a real folder (not a link) owned by this user and closed to others.
  static Result<PrivateFile> create(const std::filesystem::path& dir, std::string_view name);

  PrivateFile(PrivateFile&& other) noexcept;
  PrivateFile& operator=(PrivateFile&& other) noexcept;
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;
  ~PrivateFile();

  const std::filesystem::path& path() const { return path_; }

  // For writing; owned by this object.
  std::FILE* stream() { return stream_; }

  // Flushes buffered writes to the file.
  Status flush();

  // The file's size as the open descriptor sees it.
  Result<std::uint64_t> size() const;

  // Removes every write permission (mode 0400), so the bytes checked are the bytes handed on.
  Status make_read_only();

  // Maps the open file's bytes read-only and hands them to `use`; the view lives only during
  // the call. Reads through this descriptor, never by path again.
  Status with_contents(const std::function<Status(std::span<const unsigned char>)>& use) const;

 private:
  PrivateFile(std::FILE* stream, std::filesystem::path path)
      : stream_(stream), path_(std::move(path)) {}

  std::FILE* stream_ = nullptr;
  std::filesystem::path path_;
};

}  // namespace tolvane::platform
