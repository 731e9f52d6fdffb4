// macros_tab_driver.exe TITLE COMMAND [ARGUMENT]: drives the Macros tab of a window of another process, one
// command per run, for the end-to-end scenarios. Exits 0 when the command was done, 1 when the window or
// control is not there, 2 on bad usage.
//   state               prints "<button text>|on|off ..." for every button, then "status=<text>" for the
//                       last static control (the status label)
//   items               prints the drop-down list's items, one a line
//   selected            prints the chosen item, or an empty line when none is
//   press-list          a press and release of the left button on the drop-down list, then closes it again
//   post-press-list     the same press and release, posted: returns at once, also while the press waits
//                       for the web service or shows a box
//   select NAME         chooses the item that is exactly NAME (letter case too) in the drop-down list as a
//   user
//                       does (the parent hears CBN_SELCHANGE)
//   click TEXT          clicks the button whose text is TEXT
//   type TEXT           types TEXT as key presses of the letter keys (a-z, 0-9, space)
//   close               asks the window to close
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<HWND> children(HWND window, const wchar_t* kind) {
  struct Search {
    const wchar_t* kind;
    std::vector<HWND> found;
  } search{kind, {}};
  EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        wchar_t name[64] = {};
        GetClassNameW(child, name, 64);
        if (lstrcmpiW(name, s->kind) == 0) s->found.push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring text_of(HWND control) {
  wchar_t buffer[512] = {};
  SendMessageW(control, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

void print(const std::wstring& text) {
  char utf8[2048] = {};
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8, sizeof(utf8), nullptr, nullptr);
  std::printf("%s\n", utf8);
}

std::wstring item_text(HWND list, LRESULT index) {
  wchar_t item[512] = {};
  SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(item));
  return item;
}

void tap(WORD vk) {
  INPUT inputs[2] = {};
  for (auto& input : inputs) {
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  }
  inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, inputs, sizeof(INPUT));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: macros_tab_driver.exe TITLE COMMAND [ARGUMENT]\n");
    return 2;
  }
  HWND window = FindWindowW(nullptr, argv[1]);
  if (window == nullptr) {
    std::fprintf(stderr, "macros_tab_driver: no window titled so\n");
    return 1;
  }
  const std::wstring command = argv[2];
  const std::wstring argument = argc > 3 ? argv[3] : L"";
  auto lists = children(window, L"ComboBox");
  if (command == L"state") {
    for (HWND button : children(window, L"Button"))
      print(text_of(button) + (IsWindowEnabled(button) ? L"|on" : L"|off"));
    auto statics = children(window, L"Static");
    if (!statics.empty()) print(L"status=" + text_of(statics.back()));
    return 0;
  }
  if (command == L"close") {
    PostMessageW(window, WM_CLOSE, 0, 0);
    return 0;
  }
  if (command == L"type") {
    SetForegroundWindow(window);
    for (wchar_t c : argument) tap(c == L' ' ? VK_SPACE : static_cast<WORD>(towupper(c)));
    return 0;
  }
  if (command == L"click") {
    for (HWND button : children(window, L"Button")) {
      if (text_of(button) == argument) {
        SendMessageW(button, BM_CLICK, 0, 0);
        return 0;
      }
    }
    std::fprintf(stderr, "macros_tab_driver: no such button\n");
    return 1;
  }
  if (lists.empty()) {
    std::fprintf(stderr, "macros_tab_driver: no drop-down list\n");
    return 1;
  }
  HWND list = lists.front();
  if (command == L"items") {
    LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) print(item_text(list, i));
    return 0;
  }
  if (command == L"selected") {
    LRESULT index = SendMessageW(list, CB_GETCURSEL, 0, 0);
    print(index == CB_ERR ? std::wstring() : item_text(list, index));
    return 0;
  }
  if (command == L"press-list") {
    SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    SendMessageW(list, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    SendMessageW(list, CB_SHOWDROPDOWN, FALSE, 0);
    return 0;
  }
  if (command == L"post-press-list") {
    if (!PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5))) return 1;
    return PostMessageW(list, WM_LBUTTONUP, 0, MAKELPARAM(5, 5)) ? 0 : 1;
  }
  if (command == L"select") {
    LRESULT index = CB_ERR;
    for (LRESULT i = 0, count = SendMessageW(list, CB_GETCOUNT, 0, 0); i < count && index == CB_ERR; ++i)
      if (item_text(list, i) == argument) index = i;
    if (index == CB_ERR) {
      std::fprintf(stderr, "macros_tab_driver: no such item\n");
      return 1;
    }
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageW(GetParent(list), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(list));
    return 0;
  }
  std::fprintf(stderr, "macros_tab_driver: unknown command\n");
  return 2;
}
