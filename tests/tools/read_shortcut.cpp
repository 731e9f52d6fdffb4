// read_shortcut.exe LNK: reads a shell link through IShellLinkW, as Explorer does, and prints one JSON line
// {"target": "...", "workingdirectory": "...", "arguments": "..."} (UTF-8). Exits 1 when the link cannot be
// loaded.
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_shortcut.exe LNK\n");
    return 2;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  int code = 1;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link))) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
      SUCCEEDED(file->Load(argv[1], STGM_READ))) {
    wchar_t target[MAX_PATH * 4] = L"";
    wchar_t folder[MAX_PATH * 4] = L"";
    wchar_t arguments[MAX_PATH * 4] = L"";
    link->GetPath(target, MAX_PATH * 4, nullptr, SLGP_RAWPATH);
    link->GetWorkingDirectory(folder, MAX_PATH * 4);
    link->GetArguments(arguments, MAX_PATH * 4);
    std::printf("{\"target\": %s, \"workingdirectory\": %s, \"arguments\": %s}\n",
                json_string(utf8(target)).c_str(), json_string(utf8(folder)).c_str(),
                json_string(utf8(arguments)).c_str());
    code = 0;
  }
  if (file != nullptr) file->Release();
  if (link != nullptr) link->Release();
  CoUninitialize();
  return code;
}
