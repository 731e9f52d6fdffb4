#include "installer/install_folder.h"

#include "installer/install_options.h"

namespace quillane {
namespace {

FolderVerdict refuse(std::string message) { return {false, "Cannot install: " + message}; }

// A few of the folder's names, enough for the operator to recognise whose they are.
std::string some_names(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 3;
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  if (names.size() > kShown) text += ", ...";
  return text;
}

}  // namespace

std::string protected_folder_sddl(const std::string& user_sid) {
  return "D:P(A;OICI;FA;;;" + user_sid + ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
}

FolderVerdict check_install_folder(const FolderFacts& facts) {
  if (facts.folder.empty()) return refuse("the install folder must be a full path, such as C:\\Quillane");
  const bool on_record = facts.registered && same_folder(*facts.registered, facts.folder);
  if (facts.registered && facts.registered_installed && !on_record) {
    return refuse("Quillane is already installed in " + *facts.registered +
                  "; install there (leave out /D=) or uninstall it first");
  }
  if (facts.is_file) return refuse(facts.folder + " is a file, not a folder");
  if (!facts.exists || facts.entries.empty() || on_record) return {true, ""};
  // Our programs in the folder make it ours only when no file we would write over belongs to another program.
  const bool foreign = facts.service == FileOwner::foreign || facts.setup == FileOwner::foreign ||
                       facts.uninstaller == FileOwner::foreign;
  const bool ours = facts.service == FileOwner::ours || facts.setup == FileOwner::ours ||
                    facts.uninstaller == FileOwner::ours;
  if (ours && !foreign) return {true, ""};
  return refuse(facts.folder + " holds another program's files (" + some_names(facts.entries) +
                "); choose an empty folder or a new one");
}

}  // namespace quillane
