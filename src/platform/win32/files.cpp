#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/win32/handle.h"
#include "platform/win32/in_use_retry.h"
#include "platform/win32/wide.h"

namespace quillane::win32 {
namespace {

bool is_directory(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Length of the part of `path` that names a root and is never created: "C:\", "\\server\share\" or "\".
std::size_t root_length(const std::wstring& path) {
  if (path.size() >= 2 && path[1] == L':') return path.size() >= 3 && path[2] == L'\\' ? 3 : 2;
  if (path.rfind(L"\\\\", 0) == 0) {
    std::size_t server_end = path.find(L'\\', 2);
    if (server_end == std::wstring::npos) return path.size();
    std::size_t share_end = path.find(L'\\', server_end + 1);
    return share_end == std::wstring::npos ? path.size() : share_end + 1;
  }
  return path.rfind(L'\\', 0) == 0 ? 1 : 0;
}

bool write_all(HANDLE file, std::string_view content) {
  while (!content.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, content.data(), chunk, &written, nullptr)) return false;
    content.remove_prefix(written);
  }
  return true;
}

// Moves the staged file over the target. While another process has the target open (the other program reading
// it, a virus scanner) the replacement is refused with a sharing or access error; readers hold these small
// files for milliseconds, so a short series of retries gets through.
bool replace(const std::wstring& staging, const std::wstring& target) {
  return retry_while_in_use(
      [&] {
        return MoveFileExW(staging.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
      },
      20, 25);
}

// A staging file is the target's name, ".", the writing process's id and ".tmp".
constexpr const wchar_t* kStagingEnd = L".tmp";

// The writer's process id of a staging file's name, or no value when the name is not of that form.
std::optional<DWORD> staging_writer(const std::wstring& name) {
  const std::wstring end = kStagingEnd;
  if (name.size() <= end.size() || name.compare(name.size() - end.size(), end.size(), end) != 0) {
    return std::nullopt;
  }
  const std::wstring stem = name.substr(0, name.size() - end.size());
  const std::size_t dot = stem.rfind(L'.');
  if (dot == std::wstring::npos || dot == 0 || stem.size() - dot - 1 > 10) return std::nullopt;
  std::uint64_t pid = 0;
  for (std::size_t i = dot + 1; i < stem.size(); ++i) {
    if (stem[i] < L'0' || stem[i] > L'9') return std::nullopt;
    pid = pid * 10 + static_cast<std::uint64_t>(stem[i] - L'0');
  }
  if (dot + 1 == stem.size() || pid > MAXDWORD) return std::nullopt;
  return static_cast<DWORD>(pid);
}

// Owns a FindFirstFileW search.
class UniqueFind {
 public:
  explicit UniqueFind(HANDLE find) : find_(find) {}
  ~UniqueFind() {
    if (valid()) FindClose(find_);
  }
  UniqueFind(const UniqueFind&) = delete;
  UniqueFind& operator=(const UniqueFind&) = delete;
  [[nodiscard]] bool valid() const { return find_ != INVALID_HANDLE_VALUE; }
  [[nodiscard]] HANDLE get() const { return find_; }

 private:
  HANDLE find_;
};

// False only when no process with this id runs: one that cannot be opened for another reason (access) may
// still be writing.
bool process_may_run(DWORD pid) {
  UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!process.valid()) return GetLastError() != ERROR_INVALID_PARAMETER;
  return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

class Win32FileSystem final : public FileSystem {
 public:
  bool file_exists(const std::string& path) const override {
    DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  std::optional<std::uint64_t> file_size(const std::string& path) const override {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(to_wide(path).c_str(), GetFileExInfoStandard, &data)) {
      report_os_error("Looking at " + path, GetLastError());
      return std::nullopt;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }

  std::optional<std::string> read_file(const std::string& path) const override {
    // Sharing delete and write lets the other program replace the file while this one reads it.
    UniqueHandle file(CreateFileW(to_wide(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
      report_os_error("Opening " + path, GetLastError());
      return std::nullopt;
    }
    std::string content;
    char buffer[16 * 1024];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
        report_os_error("Reading " + path, GetLastError());
        return std::nullopt;
      }
      if (got == 0) return content;
      content.append(buffer, got);
    }
  }

  bool write_file(const std::string& path, std::string_view content) override {
    const std::wstring target = to_wide(path);
    const std::wstring staging = target + L"." + std::to_wstring(GetCurrentProcessId()) + kStagingEnd;
    {
      UniqueHandle file(CreateFileW(staging.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file.valid()) {
        report_os_error("Creating " + path + " anew", GetLastError());
        return false;
      }
      // The content must be on disk before the new file takes the old one's place, or a power cut could
      // leave the name pointing at an empty file.
      if (!write_all(file.get(), content) || !FlushFileBuffers(file.get())) {
        report_os_error("Writing " + path, GetLastError());
        file.reset();
        DeleteFileW(staging.c_str());
        return false;
      }
    }
    if (!replace(staging, target)) {
      report_os_error("Replacing " + path, GetLastError());
      DeleteFileW(staging.c_str());
      return false;
    }
    return true;
  }

  bool create_directories(const std::string& path) override {
    std::wstring wide = to_wide(path);
    for (auto& c : wide) {
      if (c == L'/') c = L'\\';
    }
    while (wide.size() > root_length(wide) && wide.back() == L'\\') wide.pop_back();
    std::size_t pos = root_length(wide);
    while (pos < wide.size()) {
      std::size_t next = wide.find(L'\\', pos);
      if (next == std::wstring::npos) next = wide.size();
      std::wstring prefix = wide.substr(0, next);
      if (!CreateDirectoryW(prefix.c_str(), nullptr)) {
        DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS || !is_directory(prefix)) {
          report_os_error("Creating the directory " + to_utf8(prefix), error);
          return false;
        }
      }
      pos = next + 1;
    }
    return true;
  }

  void remove_stale_staging_files(const std::string& folder) override {
    const std::wstring wide = to_wide(folder);
    WIN32_FIND_DATAW data;
    UniqueFind find(FindFirstFileW((wide + L"\\*" + kStagingEnd).c_str(), &data));
    if (!find.valid()) {
      DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND) report_os_error("Listing the staging files in " + folder, error);
      return;
    }
    do {
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
      auto writer = staging_writer(data.cFileName);
      if (!writer || *writer == GetCurrentProcessId() || process_may_run(*writer)) continue;
      const std::wstring path = wide + L"\\" + data.cFileName;
      // The writer's own clean-up may have come first.
      if (!DeleteFileW(path.c_str())) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) report_os_error("Removing the stale " + to_utf8(path), error);
      }
    } while (FindNextFileW(find.get(), &data));
  }
};

}  // namespace
}  // namespace quillane::win32

namespace quillane {

std::unique_ptr<FileSystem> FileSystem::Create() { return std::make_unique<win32::Win32FileSystem>(); }

}  // namespace quillane
