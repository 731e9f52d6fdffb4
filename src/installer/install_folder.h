#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillane {

// Whether a file that bears one of our names is ours: read from its version resource, which both programs
// and the uninstaller carry with the product name "Quillane".
enum class FileOwner { absent, ours, foreign };

// What the installer learns of the folder it is asked to install into, and of the installation that the
// user's uninstall entry names.
struct FolderFacts {
  std::string folder;                         // normalized (normalized_folder)
  bool exists = false;                        // as a folder
  bool is_file = false;                       // a file (not a folder) has that name
  std::vector<std::string> entries;           // names in the folder, sub-folders included
  FileOwner service = FileOwner::absent;      // quillaneservice.exe
  FileOwner setup = FileOwner::absent;        // Quillane.exe
  FileOwner uninstaller = FileOwner::absent;  // uninstall.exe
  std::optional<std::string> registered;      // the entry's InstallLocation
  bool registered_installed = false;          // our programs are in it
};

struct FolderVerdict {
  bool allowed = false;
  std::string message;  // when refused: one line for the operator
};

// Installs go only where they lose nothing of anyone else's: a folder that does not exist yet, an empty
// one, or one that holds our installation. With an installation on record elsewhere, another folder is
// refused, so that a user never has two copies, two services and an entry naming only one of them.
[[nodiscard]] FolderVerdict check_install_folder(const FolderFacts& facts);

// The permissions of a folder outside the user's profile, in the security descriptor language (SDDL): a
// protected DACL ("P": nothing inherited from the drive) allowing full control ("FA") to the user
// `user_sid` ("S-1-5-21-..."), SYSTEM ("SY") and Administrators ("BA"), each entry inherited by the files
// ("OI") and folders ("CI") inside.
[[nodiscard]] std::string protected_folder_sddl(const std::string& user_sid);

}  // namespace quillane
