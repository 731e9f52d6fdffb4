#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"

namespace quillane::testing {

// An in-memory file system with Windows paths ("\" separators, names compared as given). Files and
// directories are separate, so a file can stand in the way of a directory as on a real disk.
class FakeFileSystem final : public FileSystem {
 public:
  bool file_exists(const std::string& path) const override {
    std::lock_guard lock(mutex_);
    return files_.count(path) != 0;
  }
  std::optional<std::uint64_t> file_size(const std::string& path) const override {
    std::lock_guard lock(mutex_);
    auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    auto declared = sizes_.find(path);
    return declared != sizes_.end() ? declared->second : it->second.size();
  }
  std::optional<std::string> read_file(const std::string& path) const override {
    std::lock_guard lock(mutex_);
    ++reads_[path];
    if (unreadable_.count(path) != 0) return std::nullopt;
    auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  bool write_file(const std::string& path, std::string_view content) override {
    std::lock_guard lock(mutex_);
    auto slash = path.rfind('\\');
    if (slash == std::string::npos || dirs_.count(path.substr(0, slash)) == 0) return false;
    if (unwritable_.count(path) != 0 || dirs_.count(path) != 0) return false;
    files_[path] = std::string(content);
    ++writes_[path];
    return true;
  }
  bool create_directories(const std::string& path) override {
    std::lock_guard lock(mutex_);
    std::size_t pos = 0;
    for (;;) {
      std::size_t next = path.find('\\', pos);
      std::string prefix = path.substr(0, next);
      if (files_.count(prefix) != 0) return false;
      if (prefix.size() > 2 || next == std::string::npos) dirs_.insert(prefix);
      if (next == std::string::npos) return true;
      pos = next + 1;
    }
  }

  void remove_stale_staging_files(const std::string& folder) override {
    std::lock_guard lock(mutex_);
    swept_.push_back(folder);
  }

  // Test controls.
  void put(const std::string& path, const std::string& content) {
    std::lock_guard lock(mutex_);
    files_[path] = content;
  }
  // As read_file, without counting as a read.
  std::optional<std::string> get(const std::string& path) const {
    std::lock_guard lock(mutex_);
    if (unreadable_.count(path) != 0) return std::nullopt;
    auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  // Makes file_size tell `size` for a file, as a file that large would, without holding that much here.
  void declare_size(const std::string& path, std::uint64_t size) {
    std::lock_guard lock(mutex_);
    sizes_[path] = size;
  }
  void make_unwritable(const std::string& path) {
    std::lock_guard lock(mutex_);
    unwritable_.insert(path);
  }
  void make_unreadable(const std::string& path) {
    std::lock_guard lock(mutex_);
    unreadable_.insert(path);
  }
  bool directory_exists(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return dirs_.count(path) != 0;
  }
  // The folders handed to remove_stale_staging_files, in call order.
  std::vector<std::string> swept() const {
    std::lock_guard lock(mutex_);
    return swept_;
  }
  int reads(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = reads_.find(path);
    return it == reads_.end() ? 0 : it->second;
  }
  int writes(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = writes_.find(path);
    return it == writes_.end() ? 0 : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::set<std::string> dirs_;
  std::set<std::string> unwritable_;
  std::set<std::string> unreadable_;
  std::map<std::string, std::uint64_t> sizes_;
  mutable std::map<std::string, int> reads_;
  std::map<std::string, int> writes_;
  std::vector<std::string> swept_;
};

}  // namespace quillane::testing
