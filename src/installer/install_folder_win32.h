#pragma once

#include <optional>
#include <string>

#include "installer/install_folder.h"

namespace quillane::win32 {

// `folder` normalized (normalized_folder) and resolved as Windows resolves it when it is used: "." and ".."
// taken out, trailing dots and blanks of a name dropped. Every check of a folder is of this form, or
// C:\Users\me\..\Public\Quillane would be judged to lie inside the profile. Empty when it is no full path.
[[nodiscard]] std::string full_folder(const std::string& folder);

// What the folder holds, and the installation that this user's uninstall entry names. `folder` is normalized.
[[nodiscard]] FolderFacts read_folder_facts(const std::string& folder);

// Outside the user's profile a folder inherits the drive root's permissions, under which every signed-in
// account may change files: there it gets a protected DACL (this user, SYSTEM and Administrators, full
// control, inherited by everything inside, nothing from above). Inside the profile it is left as it is.
// No value when done; else the reason, one line.
[[nodiscard]] std::optional<std::string> protect_folder(const std::string& folder);

// True when `folder` lies outside this user's profile folder.
[[nodiscard]] bool outside_profile(const std::string& folder);

}  // namespace quillane::win32
