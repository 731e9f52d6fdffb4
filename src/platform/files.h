#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillane {

// File access with UTF-8 paths joined by "\". Failures are reported by the implementation (with the OS error)
// and answered as false or no value. Safe to call from any thread.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // True when `path` names an existing file (not a directory).
  [[nodiscard]] virtual bool file_exists(const std::string& path) const = 0;
  // The size of an existing file in bytes, found without reading it; no value when there is no such file.
  [[nodiscard]] virtual std::optional<std::uint64_t> file_size(const std::string& path) const = 0;
  // The whole content of a file, byte for byte.
  [[nodiscard]] virtual std::optional<std::string> read_file(const std::string& path) const = 0;
  // Replaces the file at `path` with `content` so that every reader, and the file after a power cut, sees
  // either the old content or the new one, never a mix: the content goes to a new file in the same folder,
  // is flushed to disk, and then takes the old file's place in one step. Readers keep reading while it runs.
  [[nodiscard]] virtual bool write_file(const std::string& path, std::string_view content) = 0;
  // Creates `path` and any missing parents; an existing directory is no failure, a file in the way is.
  [[nodiscard]] virtual bool create_directories(const std::string& path) = 0;
  // Removes from `folder` the new files that write_file made and never put in place because their process
  // ended first (a crash or a power cut before the replacement step). New files of a process that still runs,
  // this one included, stay: that write may be under way. Other files are never touched.
  virtual void remove_stale_staging_files(const std::string& folder) = 0;

  static std::unique_ptr<FileSystem> Create();
};

// Joins two path pieces with the Windows separator.
[[nodiscard]] std::string join_path(std::string_view folder, std::string_view name);

}  // namespace quillane
