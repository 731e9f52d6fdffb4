#pragma once

#include <windows.h>

namespace quillane::win32 {

// Adds "Open log folder" to the window's system menu.
void add_log_folder_item(HWND window);

// For WM_SYSCOMMAND: opens the log folder in Explorer (creating it first, so it opens on a PC that has
// logged nothing yet) when the command is the item's; false for every other command.
bool handle_log_folder_command(HWND window, WPARAM command);

}  // namespace quillane::win32
