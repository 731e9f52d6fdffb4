// ui_driver.exe COMMAND ...: finds and drives the windows of another program, for the end-to-end scenarios.
// Every command prints one line of JSON on stdout and exits 0, or prints an error on stderr and exits 1.
//
//   windows                  the visible top-level windows: hwnd, class, title, pid, rect, client, style
//   controls HWND            every descendant window of HWND with its class, id, text, style, rect (screen),
//                            visible, enabled, and for buttons "checked", for drop-down lists "items" and
//                            "selected"
//   settext HWND TEXT        sets a control's text (WM_SETTEXT)
//   click HWND               presses a button (BM_CLICK, posted: a click that opens a modal box returns)
//   select HWND INDEX        chooses an entry of a drop-down list as a user does (CB_SETCURSEL, then
//                            CBN_SELCHANGE to its parent)
//   tab HWND INDEX           shows a tab of a tab control (TCM_SETCURFOCUS)
//   close HWND               asks a window to close (WM_CLOSE, posted)
//   place HWND X Y W H       moves and sizes a top-level window (SetWindowPos), as a user dragging it would
//   syscommand HWND ID       chooses a system-menu item (WM_SYSCOMMAND, posted)
//   keys HWND KEY...         brings HWND to the front and types each KEY through SendInput, as a person does:
//                            tab, enter, esc, space, up, down, left, right, each with ctrl+, shift+, alt+
//                            before it (shift+tab, alt+down, ctrl+shift+tab); then prints "focus"
//   focus HWND               the focus and the active window of HWND's thread: {"focus", "active"}
//   activate HWND            brings a top-level window to the front (SetForegroundWindow)
//   mouseclick HWND          a real left click (SendInput) on the middle of a window, after bringing its
//                            top-level window to the front
//   dpichanged HWND DPI L T R B   sends WM_DPICHANGED with that DPI and suggested rectangle, as Windows does
//                            when a window moves to a monitor of another scale
//   regget KEY NAME          the REG_SZ value NAME under HKEY_CURRENT_USER\KEY, or null
//   processes NAME           the ids of the running processes whose executable is NAME
//   cursor                   the pointer's position on the screen: [x, y]
//
// Window handles are decimal. The text of TEXT arrives as UTF-16 (wmain); the output is UTF-8.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::string json_text(const std::wstring& text) {
  std::string out = "\"";
  for (char c : utf8(text)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\u%04x", static_cast<unsigned char>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// SendMessageW with a time limit: a window whose thread does not answer (busy in a call, or being torn down)
// must not hang the driver. No answer counts as 0.
LRESULT send(HWND window, UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, message, wparam, lparam, SMTO_ABORTIFHUNG, 5000, &result)) return 0;
  return static_cast<LRESULT>(result);
}

std::wstring text_of(HWND window) {
  if (GetParent(window) == nullptr) {
    // A top-level window's title is known to the system: no message to a thread that may be busy.
    wchar_t title[512] = L"";
    GetWindowTextW(window, title, 512);
    return title;
  }
  // WM_GETTEXT, not GetWindowText: GetWindowText does not ask the controls of another process.
  auto length = static_cast<std::size_t>(send(window, WM_GETTEXTLENGTH, 0, 0));
  std::wstring text(length + 1, L'\0');
  auto copied = static_cast<std::size_t>(
      send(window, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data())));
  text.resize(copied);
  return text;
}

std::wstring class_of(HWND window) {
  wchar_t name[256] = L"";
  GetClassNameW(window, name, 256);
  return name;
}

std::string rect_json(const RECT& r) {
  return "[" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + "]";
}

std::string hwnd_json(HWND window) { return std::to_string(reinterpret_cast<std::uintptr_t>(window)); }

BOOL CALLBACK collect(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

std::string window_json(HWND window) {
  RECT rect;
  GetWindowRect(window, &rect);
  std::string out =
      "{\"hwnd\": " + hwnd_json(window) + ", \"parent\": " + hwnd_json(GetParent(window)) +
      ", \"class\": " + json_text(class_of(window)) + ", \"text\": " + json_text(text_of(window)) +
      ", \"id\": " + std::to_string(GetDlgCtrlID(window)) +
      ", \"style\": " + std::to_string(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE))) +
      ", \"exstyle\": " + std::to_string(static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE))) +
      ", \"rect\": " + rect_json(rect) + ", \"visible\": " + (IsWindowVisible(window) ? "true" : "false") +
      ", \"enabled\": " + (IsWindowEnabled(window) ? "true" : "false");
  const std::wstring cls = class_of(window);
  if (lstrcmpiW(cls.c_str(), WC_BUTTONW) == 0) {
    out += ", \"checked\": " + std::string(send(window, BM_GETCHECK, 0, 0) == BST_CHECKED ? "true" : "false");
  }
  if (lstrcmpiW(cls.c_str(), WC_COMBOBOXW) == 0) {
    out += ", \"selected\": " + std::to_string(send(window, CB_GETCURSEL, 0, 0)) + ", \"items\": [";
    auto count = send(window, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      auto length = static_cast<std::size_t>(send(window, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0));
      std::wstring item(length + 1, L'\0');
      send(window, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item.data()));
      item.resize(length);
      out += (i > 0 ? ", " : "") + json_text(item);
    }
    out += "]";
  }
  if (lstrcmpiW(cls.c_str(), WC_TABCONTROLW) == 0) {
    out += ", \"selected\": " + std::to_string(send(window, TCM_GETCURSEL, 0, 0));
  }
  return out + "}";
}

BOOL CALLBACK collect_top(HWND window, LPARAM list) {
  if (IsWindowVisible(window)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

int fail(const char* what) {
  std::fprintf(stderr, "ui_driver: %s (Windows error %lu)\n", what, GetLastError());
  return 1;
}

HWND handle_arg(const wchar_t* text) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(_wcstoui64(text, nullptr, 10)));
}

// One key of the `keys` command as virtual-key codes: the modifiers, then the key.
std::vector<WORD> key_codes(std::wstring chord) {
  std::vector<WORD> codes;
  const struct {
    const wchar_t* name;
    WORD code;
  } modifiers[] = {{L"ctrl+", VK_CONTROL}, {L"shift+", VK_SHIFT}, {L"alt+", VK_MENU}};
  for (bool found = true; found;) {
    found = false;
    for (const auto& modifier : modifiers) {
      const std::size_t length = wcslen(modifier.name);
      if (chord.compare(0, length, modifier.name) == 0) {
        codes.push_back(modifier.code);
        chord.erase(0, length);
        found = true;
      }
    }
  }
  const struct {
    const wchar_t* name;
    WORD code;
  } keys[] = {{L"tab", VK_TAB}, {L"enter", VK_RETURN}, {L"esc", VK_ESCAPE}, {L"space", VK_SPACE},
              {L"up", VK_UP},   {L"down", VK_DOWN},    {L"left", VK_LEFT},  {L"right", VK_RIGHT}};
  for (const auto& key : keys) {
    if (chord == key.name) {
      codes.push_back(key.code);
      return codes;
    }
  }
  return {};
}

// Presses the keys in order and releases them in the reverse order.
bool type_key(const std::vector<WORD>& codes) {
  std::vector<INPUT> inputs;
  for (WORD code : codes) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = code;
    if (code == VK_UP || code == VK_DOWN || code == VK_LEFT || code == VK_RIGHT)
      input.ki.dwFlags = KEYEVENTF_EXTENDEDKEY;
    inputs.push_back(input);
  }
  for (std::size_t i = codes.size(); i-- > 0;) {
    INPUT input = inputs[i];
    input.ki.dwFlags |= KEYEVENTF_KEYUP;
    inputs.push_back(input);
  }
  return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

std::string focus_json(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
  return "{\"focus\": " + hwnd_json(info.hwndFocus) + ", \"active\": " + hwnd_json(info.hwndActive) + "}";
}

// A crash says what it was: without this the run would end with the exception's code and nothing said.
LONG WINAPI report_crash(EXCEPTION_POINTERS* info) {
  std::fprintf(stderr, "ui_driver: crashed with exception 0x%08lx at %p\n",
               static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
               info->ExceptionRecord->ExceptionAddress);
  std::fflush(stderr);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(report_crash);
  if (argc < 2) return fail("usage: ui_driver.exe COMMAND ...");
  const std::wstring command = argv[1];
  if (command == L"windows") {
    std::vector<HWND> windows;
    EnumWindows(collect_top, reinterpret_cast<LPARAM>(&windows));
    std::string out = "[";
    for (std::size_t i = 0; i < windows.size(); ++i) {
      HWND w = windows[i];
      RECT rect;
      RECT client;
      GetWindowRect(w, &rect);
      GetClientRect(w, &client);
      POINT origin{0, 0};
      ClientToScreen(w, &origin);
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      std::string fields = window_json(w);
      fields.pop_back();
      out += (i > 0 ? ", " : "") + fields + ", \"pid\": " + std::to_string(pid) + ", \"client\": [" +
             std::to_string(client.right) + ", " + std::to_string(client.bottom) + "], \"client_origin\": [" +
             std::to_string(origin.x) + ", " + std::to_string(origin.y) +
             "], \"owner\": " + hwnd_json(GetWindow(w, GW_OWNER)) + "}";
    }
    std::printf("%s]\n", out.c_str());
    return 0;
  }
  if (command == L"regget" && argc == 4) {
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, argv[2], argv[3], RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
        ERROR_SUCCESS) {
      std::printf("null\n");
      return 0;
    }
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CURRENT_USER, argv[2], argv[3], RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
        ERROR_SUCCESS)
      return fail("RegGetValueW failed");
    value.resize(wcslen(value.c_str()));
    std::printf("%s\n", json_text(value).c_str());
    return 0;
  }
  if (command == L"cursor") {
    POINT at{};
    if (!GetCursorPos(&at)) return fail("GetCursorPos failed");
    std::printf("[%ld, %ld]\n", at.x, at.y);
    return 0;
  }
  if (command == L"processes" && argc == 3) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return fail("CreateToolhelp32Snapshot failed");
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    std::string out = "[";
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
      if (lstrcmpiW(entry.szExeFile, argv[2]) != 0) continue;
      out += (out.size() > 1 ? ", " : "") + std::to_string(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    std::printf("%s]\n", out.c_str());
    return 0;
  }
  if (argc < 3) return fail("this command needs a window handle");
  HWND target = handle_arg(argv[2]);
  if (!IsWindow(target)) return fail("no such window");
  if (command == L"controls") {
    std::vector<HWND> children;
    EnumChildWindows(target, collect, reinterpret_cast<LPARAM>(&children));
    std::string out = "[";
    for (std::size_t i = 0; i < children.size(); ++i) out += (i > 0 ? ", " : "") + window_json(children[i]);
    std::printf("%s]\n", out.c_str());
    return 0;
  }
  if (command == L"keys") {
    SetForegroundWindow(target);
    Sleep(200);
    for (int i = 3; i < argc; ++i) {
      std::vector<WORD> codes = key_codes(argv[i]);
      if (codes.empty()) return fail("unknown key");
      if (!type_key(codes)) return fail("SendInput failed");
      // The target's thread takes each key before the next, as it would from a person's hands.
      Sleep(150);
    }
    Sleep(300);
    std::printf("%s\n", focus_json(target).c_str());
    return 0;
  }
  if (command == L"focus") {
    std::printf("%s\n", focus_json(target).c_str());
    return 0;
  }
  if (command == L"dpichanged" && argc == 8) {
    RECT suggested{_wtoi(argv[4]), _wtoi(argv[5]), _wtoi(argv[6]), _wtoi(argv[7])};
    const auto dpi = static_cast<WORD>(_wtoi(argv[3]));
    // The rectangle travels by pointer, which the system does not carry across processes for this message:
    // it is written into the target's own memory, where Windows would have put it.
    DWORD pid = 0;
    GetWindowThreadProcessId(target, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
    if (process == nullptr) return fail("OpenProcess failed");
    void* remote =
        VirtualAllocEx(process, nullptr, sizeof(suggested), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (remote == nullptr || !WriteProcessMemory(process, remote, &suggested, sizeof(suggested), nullptr)) {
      CloseHandle(process);
      return fail("the rectangle could not be written into the target");
    }
    DWORD_PTR result = 0;
    const bool taken =
        SendMessageTimeoutW(target, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(remote),
                            SMTO_ABORTIFHUNG, 10000, &result) != 0;
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    if (!taken) return fail("WM_DPICHANGED was not taken");
    std::printf("{\"ok\": true}\n");
    return 0;
  }
  if (command == L"mouseclick") {
    SetForegroundWindow(GetAncestor(target, GA_ROOT));
    Sleep(200);
    RECT rect;
    GetWindowRect(target, &rect);
    INPUT inputs[3]{};
    for (INPUT& input : inputs) input.type = INPUT_MOUSE;
    // Absolute coordinates run from 0 to 65535 over the primary screen.
    inputs[0].mi.dx = MulDiv((rect.left + rect.right) / 2, 65536, GetSystemMetrics(SM_CXSCREEN));
    inputs[0].mi.dy = MulDiv((rect.top + rect.bottom) / 2, 65536, GetSystemMetrics(SM_CYSCREEN));
    inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    if (SendInput(3, inputs, sizeof(INPUT)) != 3) return fail("SendInput failed");
    Sleep(300);
    std::printf("%s\n", focus_json(target).c_str());
    return 0;
  }
  if (command == L"activate") {
    if (!SetForegroundWindow(target)) return fail("SetForegroundWindow failed");
    std::printf("{\"ok\": true}\n");
    return 0;
  }
  if (command == L"settext" && argc == 4) {
    if (!send(target, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[3]))) return fail("WM_SETTEXT failed");
  } else if (command == L"click") {
    if (!PostMessageW(target, BM_CLICK, 0, 0)) return fail("BM_CLICK could not be posted");
  } else if (command == L"select" && argc == 4) {
    int index = _wtoi(argv[3]);
    if (send(target, CB_SETCURSEL, static_cast<WPARAM>(index), 0) != index) return fail("no such entry");
    if (!PostMessageW(GetParent(target), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(target), CBN_SELCHANGE),
                      reinterpret_cast<LPARAM>(target)))
      return fail("CBN_SELCHANGE could not be posted");
  } else if (command == L"tab" && argc == 4) {
    send(target, TCM_SETCURFOCUS, static_cast<WPARAM>(_wtoi(argv[3])), 0);
  } else if (command == L"place" && argc == 7) {
    if (!SetWindowPos(target, nullptr, _wtoi(argv[3]), _wtoi(argv[4]), _wtoi(argv[5]), _wtoi(argv[6]),
                      SWP_NOZORDER | SWP_NOACTIVATE))
      return fail("SetWindowPos failed");
  } else if (command == L"syscommand" && argc == 4) {
    if (!PostMessageW(target, WM_SYSCOMMAND, static_cast<WPARAM>(_wtoi(argv[3])), 0))
      return fail("WM_SYSCOMMAND could not be posted");
  } else if (command == L"close") {
    if (!PostMessageW(target, WM_CLOSE, 0, 0)) return fail("WM_CLOSE could not be posted");
  } else {
    return fail("unknown command or wrong arguments");
  }
  std::printf("{\"ok\": true}\n");
  return 0;
}
