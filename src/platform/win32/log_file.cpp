#include "platform/win32/log_file.h"

#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <utility>

#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "shared/diag.h"
#include "shared/log.h"

namespace quillane::win32 {
namespace {

// A writer that holds the lock longer than this is stuck; the line is then written without it.
constexpr DWORD kLockWaitMs = 5000;

// Kernel object names may not hold backslashes past the namespace prefix, and paths are compared without
// regard to letter case.
std::wstring lock_name(const std::wstring& path) {
  std::wstring name = path;
  for (wchar_t& c : name) {
    if (c == L'\\') c = L'/';
  }
  CharLowerBuffW(name.data(), static_cast<DWORD>(name.size()));
  return L"Local\\Quillane.log:" + name;
}

class Win32LogFile final : public LogFile {
 public:
  Win32LogFile(std::wstring path)
      : path_(std::move(path)),
        previous_(path_ + L".1"),
        lock_(CreateMutexW(nullptr, FALSE, lock_name(path_).c_str())) {}

  bool lock() override {
    if (!lock_.valid()) return false;
    // An abandoned lock (a writer that died holding it) is ours now, and the file is whole: its append was
    // one write.
    DWORD waited = WaitForSingleObject(lock_.get(), kLockWaitMs);
    return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  }

  void unlock() override { ReleaseMutex(lock_.get()); }

  std::uint64_t size() override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path_.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }

  bool rotate() override { return MoveFileExW(path_.c_str(), previous_.c_str(), MOVEFILE_REPLACE_EXISTING); }

  bool append(std::string_view bytes) override {
    // FILE_APPEND_DATA alone: every write goes to the end of the file as one piece, whoever else appends.
    UniqueHandle file(CreateFileW(path_.c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return false;
    DWORD written = 0;
    return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
  }

 private:
  std::wstring path_;
  std::wstring previous_;
  UniqueHandle lock_;
};

bool is_file_or_pipe(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD type = GetFileType(handle);
  return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

}  // namespace

std::optional<std::wstring> log_folder() {
  PWSTR local = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local);
  if (FAILED(hr)) {
    CoTaskMemFree(local);
    return std::nullopt;
  }
  std::wstring folder = std::wstring(local) + L"\\Quillane\\logs";
  CoTaskMemFree(local);
  return folder;
}

std::optional<std::wstring> make_log_folder() {
  auto folder = log_folder();
  if (!folder) return std::nullopt;
  CreateDirectoryW(folder->substr(0, folder->rfind(L'\\')).c_str(), nullptr);
  CreateDirectoryW(folder->c_str(), nullptr);
  return folder;
}

std::unique_ptr<LogFile> open_log_file(const std::wstring& folder, const std::wstring& name) {
  return std::make_unique<Win32LogFile>(folder + L"\\" + name);
}

void log_diagnostics_when_unattended(const wchar_t* name) {
  // diag writes to standard output: that is the handle whose reader matters.
  if (is_file_or_pipe(GetStdHandle(STD_OUTPUT_HANDLE))) return;
  auto folder = make_log_folder();
  if (!folder) return;
  std::shared_ptr<LogFile> file = open_log_file(*folder, name);
  auto writer = std::make_shared<LogWriter>(*file, GetCurrentProcessId());
  set_diag_sink([file, writer](std::string_view text) {
    SYSTEMTIME st;
    GetLocalTime(&st);
    writer->write(LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds},
                  text);
  });
}

}  // namespace quillane::win32
