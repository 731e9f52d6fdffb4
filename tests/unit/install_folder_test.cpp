#include "installer/install_folder.h"

#include <gtest/gtest.h>

namespace quillane {
namespace {

FolderFacts existing(std::vector<std::string> entries) {
  FolderFacts facts;
  facts.folder = R"(C:\ShopTools)";
  facts.exists = true;
  facts.entries = std::move(entries);
  return facts;
}

TEST(InstallFolder, InstallsOnlyWhereNothingOfAnotherProgramIsLost) {
  const FolderFacts empty_folder = existing({});
  FolderFacts new_folder;
  new_folder.folder = R"(C:\Quillane)";
  FolderFacts our_install = existing({"quillaneservice.exe", "Quillane.exe", "uninstall.exe", "notes.txt"});
  our_install.service = our_install.setup = our_install.uninstaller = FileOwner::ours;
  FolderFacts leftover_uninstaller = existing({"uninstall.exe"});
  leftover_uninstaller.uninstaller = FileOwner::ours;
  FolderFacts others = existing({"uninstall.exe", "notes.txt", "deployment.json", "tool.exe"});
  others.uninstaller = FileOwner::foreign;
  FolderFacts ours_with_their_uninstaller = existing({"Quillane.exe", "uninstall.exe"});
  ours_with_their_uninstaller.setup = FileOwner::ours;
  ours_with_their_uninstaller.uninstaller = FileOwner::foreign;
  FolderFacts their_quillane = existing({"Quillane.exe"});
  their_quillane.setup = FileOwner::foreign;
  FolderFacts only_data = existing({"deployment.json"});
  FolderFacts on_record = existing({"readme.txt"});
  on_record.registered = R"(c:\shoptools\)";
  on_record.registered_installed = true;
  FolderFacts a_file;
  a_file.folder = R"(C:\ShopTools)";
  a_file.is_file = true;
  FolderFacts relative;

  const struct {
    const char* name;
    const FolderFacts& facts;
    const char* refusal;  // nullptr: allowed
  } cases[] = {
      {"a new folder", new_folder, nullptr},
      {"an empty folder", empty_folder, nullptr},
      {"our installation", our_install, nullptr},
      {"our uninstaller left behind", leftover_uninstaller, nullptr},
      {"the folder on record", on_record, nullptr},
      {"another program's folder", others,
       R"(Cannot install: C:\ShopTools holds another program's files (uninstall.exe, notes.txt, deployment.json, ...); choose an empty folder or a new one)"},
      {"ours but with another uninstaller", ours_with_their_uninstaller, "holds another program's files"},
      {"another program called Quillane", their_quillane, "holds another program's files"},
      {"a settings file and nothing of ours", only_data, "holds another program's files (deployment.json)"},
      {"a file", a_file, R"(C:\ShopTools is a file, not a folder)"},
      {"no full path", relative, "must be a full path"},
  };
  for (const auto& c : cases) {
    FolderVerdict verdict = check_install_folder(c.facts);
    EXPECT_EQ(verdict.allowed, c.refusal == nullptr) << c.name;
    if (c.refusal != nullptr) {
      EXPECT_NE(verdict.message.find(c.refusal), std::string::npos) << verdict.message;
    }
  }
}

TEST(InstallFolder, AnInstallationOnRecordElsewhereRefusesEveryOtherFolder) {
  FolderFacts new_folder;
  new_folder.folder = R"(C:\Elsewhere\Quillane)";
  for (FolderFacts facts : {new_folder, existing({})}) {
    facts.registered = R"(C:\Users\a\AppData\Local\Programs\Quillane)";
    facts.registered_installed = true;
    FolderVerdict verdict = check_install_folder(facts);
    EXPECT_FALSE(verdict.allowed) << facts.folder;
    EXPECT_EQ(
        verdict.message,
        R"(Cannot install: Quillane is already installed in C:\Users\a\AppData\Local\Programs\Quillane; )"
        "install there (leave out /D=) or uninstall it first");
    // An entry whose folder no longer holds our programs names no installation.
    facts.registered_installed = false;
    EXPECT_TRUE(check_install_folder(facts).allowed) << facts.folder;
  }
}

TEST(InstallFolder, ProtectsAFolderForTheUserSystemAndAdministratorsAlone) {
  EXPECT_EQ(protected_folder_sddl("S-1-5-21-1-2-3-1001"),
            "D:P(A;OICI;FA;;;S-1-5-21-1-2-3-1001)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
}

}  // namespace
}  // namespace quillane
