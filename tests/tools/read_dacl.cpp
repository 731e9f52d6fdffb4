// read_dacl.exe PATH: reads a file's or folder's DACL through GetNamedSecurityInfoW and prints one JSON line
// {"user": "S-1-5-21-...", "protected": true|false, "entries": [{"sid": "S-1-5-18", "type": "allow", "mask":
// 2032127, "flags": 3, "inherited": false}, ...]}, "user" being the SID this tool runs as. Exits 1 when it
// cannot be read.
//
// read_dacl.exe --keeps SCRATCH_FOLDER: whether this system keeps a protected DACL set on a file: prints
// {"kept": true|false}. (Wine 8 maps a DACL onto the Unix mode bits and reads back one made from them.)
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string own_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  std::string text;
  char* sid = nullptr;
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
    text = sid;
    LocalFree(sid);
  }
  CloseHandle(token);
  return text;
}

bool protected_dacl(const wchar_t* path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  LocalFree(descriptor);
  return (control & SE_DACL_PROTECTED) != 0;
}

int keeps(wchar_t* path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;CO)", SDDL_REVISION_1, &descriptor, nullptr)) {
    return 1;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  DWORD set = SetNamedSecurityInfoW(path, SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, dacl, nullptr);
  LocalFree(descriptor);
  std::printf("{\"kept\": %s}\n", set == ERROR_SUCCESS && protected_dacl(path) ? "true" : "false");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"--keeps") return keeps(argv[2]);
  if (argc != 2) return 64;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD result = GetNamedSecurityInfoW(argv[1], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                       &dacl, nullptr, &descriptor);
  if (result != ERROR_SUCCESS) {
    std::fprintf(stderr, "GetNamedSecurityInfoW: error %lu\n", result);
    return 1;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  std::string out = "{\"user\": \"" + own_sid() +
                    "\", \"protected\": " + ((control & SE_DACL_PROTECTED) ? "true" : "false") +
                    ", \"entries\": [";
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
    // Allowed and denied entries share their layout up to the SID.
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    char* sid = nullptr;
    if (!ConvertSidToStringSidA(&ace->SidStart, &sid)) continue;
    char entry[256];
    std::snprintf(entry, sizeof entry,
                  "%s{\"sid\": \"%s\", \"type\": \"%s\", \"mask\": %lu, \"flags\": %u, \"inherited\": %s}",
                  i > 0 ? ", " : "", sid, header->AceType == ACCESS_ALLOWED_ACE_TYPE ? "allow" : "other",
                  ace->Mask, header->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                  (header->AceFlags & INHERITED_ACE) ? "true" : "false");
    LocalFree(sid);
    out += entry;
  }
  out += "]}";
  LocalFree(descriptor);
  std::printf("%s\n", out.c_str());
  return 0;
}
