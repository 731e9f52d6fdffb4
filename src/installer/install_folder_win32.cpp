#include "installer/install_folder_win32.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <array>
#include <memory>
#include <vector>

#include "installer/install_options.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace quillane::win32 {
namespace {

const wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillane";

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};
struct FindCloser {
  void operator()(HANDLE find) const { FindClose(find); }
};

std::string error_text(const char* what, DWORD error) {
  return std::string(what) + " (error " + std::to_string(error) + ")";
}

// The product name in the file's version resource, in the first language it lists.
std::optional<std::wstring> product_name(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return std::nullopt;
  struct Translation {
    WORD language;
    WORD code_page;
  };
  Translation* translations = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                      &length) ||
      length < sizeof(Translation)) {
    return std::nullopt;
  }
  wchar_t query[64];
  wsprintfW(query, L"\\StringFileInfo\\%04x%04x\\ProductName", translations[0].language,
            translations[0].code_page);
  wchar_t* name = nullptr;
  if (!VerQueryValueW(data.data(), query, reinterpret_cast<void**>(&name), &length) || length == 0) {
    return std::nullopt;
  }
  return std::wstring(name, wcsnlen(name, length));
}

FileOwner owner_of(const std::wstring& folder, const wchar_t* name) {
  const std::wstring path = folder + L"\\" + name;
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return FileOwner::absent;
  return product_name(path) == L"Quillane" ? FileOwner::ours : FileOwner::foreign;
}

std::optional<std::string> registered_location() {
  std::array<wchar_t, 32768> value{};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation", RRF_RT_REG_SZ, nullptr, value.data(),
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return to_utf8(value.data());
}

std::optional<std::wstring> profile_folder() {
  PWSTR path = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &path))) return std::nullopt;
  std::wstring result(path);
  CoTaskMemFree(path);
  return result;
}

// The SID of the user this process runs as, as text ("S-1-5-21-...").
std::optional<std::wstring> user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::nullopt;
  UniqueHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
    return std::nullopt;
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
    return std::nullopt;
  std::unique_ptr<wchar_t, LocalFreer> owned(text);
  return std::wstring(text);
}

}  // namespace

std::string full_folder(const std::string& folder) {
  const std::string normalized = normalized_folder(folder);
  if (normalized.empty()) return normalized;
  const std::wstring given = to_wide(normalized);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return "";
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);
  }
  return normalized_folder(to_utf8(full));
}

FolderFacts read_folder_facts(const std::string& folder) {
  FolderFacts facts;
  facts.folder = folder;
  facts.registered = registered_location();
  if (facts.registered) {
    const std::wstring registered = to_wide(*facts.registered);
    facts.registered_installed = owner_of(registered, L"quillaneservice.exe") == FileOwner::ours ||
                                 owner_of(registered, L"Quillane.exe") == FileOwner::ours;
  }
  if (folder.empty()) return facts;
  const std::wstring dir = to_wide(folder);
  const DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return facts;
  facts.is_file = (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  facts.exists = !facts.is_file;
  if (!facts.exists) return facts;

  WIN32_FIND_DATAW found{};
  std::wstring pattern = dir + (dir.back() == L'\\' ? L"*" : L"\\*");
  std::unique_ptr<void, FindCloser> find(FindFirstFileW(pattern.c_str(), &found));
  if (find.get() == INVALID_HANDLE_VALUE) {
    find.release();
    // A folder that cannot be listed is not known to be empty: it is nobody's to write into.
    facts.entries.push_back("(a folder that cannot be listed)");
    return facts;
  }
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") facts.entries.push_back(to_utf8(name));
  } while (FindNextFileW(find.get(), &found));
  facts.service = owner_of(dir, L"quillaneservice.exe");
  facts.setup = owner_of(dir, L"Quillane.exe");
  facts.uninstaller = owner_of(dir, L"uninstall.exe");
  return facts;
}

bool outside_profile(const std::string& folder) {
  auto profile = profile_folder();
  return !profile || !is_within(folder, to_utf8(*profile));
}

std::optional<std::string> protect_folder(const std::string& folder) {
  if (!outside_profile(folder)) return std::nullopt;
  auto user = user_sid();
  if (!user) return error_text("the installing account cannot be read", GetLastError());
  const std::wstring sddl = to_wide(protected_folder_sddl(to_utf8(*user)));
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &raw, nullptr)) {
    return error_text("the folder's permissions cannot be built", GetLastError());
  }
  std::unique_ptr<void, LocalFreer> descriptor(raw);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted) || !present) {
    return error_text("the folder's permissions cannot be built", GetLastError());
  }
  std::wstring path = to_wide(folder);
  // Protected: the drive root's entries (every authenticated user may change files) no longer reach in, and
  // what is inside inherits these three entries alone.
  const DWORD result = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                             nullptr, nullptr, dacl, nullptr);
  if (result != ERROR_SUCCESS)
    return error_text(("the permissions of " + folder + " cannot be set").c_str(), result);
  return std::nullopt;
}

}  // namespace quillane::win32
