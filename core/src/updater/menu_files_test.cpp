/*
 * Runs the refresh on real files in a temporary folder and checks the resulting tree, the file
 * modes and the log. The fixture lays out a program folder with newer files beside a data home
 * with older ones. Both tests read the data home back as a map from relative path to content, so
 * an extra, lost or changed file shows in one comparison. The first test covers a refresh and the
 * silent run after it; the second goes through set-ups where nothing may change and restores both
 * trees after each.
 */
#include "updater/menu_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "testing/store_scratch.h"
#include "testing/temp_folder.h"

namespace hesto {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Its TryExec names another place than the fixture's executable, so the refresh must leave it
// alone.
constexpr const char* kOldEntry =
    "[Desktop Entry]\nType=Application\nName=HESTO\nExec=\"/old/place\"\nTryExec=/old/place\nIcon=com.hesto.realestate\n";
// The bare "hesto" in Exec and TryExec must not reach the installed entry, while Comment and
// StartupWMClass, which the installed one lacks, must.
constexpr const char* kNewEntry =
    "[Desktop Entry]\nType=Application\nName=HESTO\nComment=new comment\nExec=hesto\nTryExec=hesto\n"
    "Icon=com.hesto.realestate\nStartupWMClass=com.hesto.realestate\n";

// A program folder as the new version's package left it, and the files
// install.sh put under the data home for the old version.
class MenuFilesTest : public ::testing::Test {
 protected:
  // The folder names hold spaces and Arabic letters, so such paths go through the TryExec
  // comparison, the merge and the writes.
  void SetUp() override {
    program_ = temp_ / "office home ملف" / ".local" / "opt" / "hesto";
    data_home_ = temp_ / "office home ملف" / ".local" / "share";
    fs::create_directories(program_ / "icons" / "hicolor" / "48x48" / "apps");
    // The data home gets no "scalable" folder, so the refresh has to create the folders for this
    // icon itself.
    fs::create_directories(program_ / "icons" / "hicolor" / "scalable" / "apps");
    testing::write_text(program_ / ".hesto-program", "");
    testing::write_text(program_ / "hesto", "program");
    testing::write_text(program_ / "com.hesto.realestate.desktop", kNewEntry);
    testing::write_text(program_ / "com.hesto.realestate.metainfo.xml", "<release version=\"1.0.31\"/>");
    testing::write_text(program_ / "icons" / "hicolor" / "48x48" / "apps" / "com.hesto.realestate.png", "new png");
    testing::write_text(program_ / "icons" / "hicolor" / "scalable" / "apps" / "com.hesto.realestate.svg", "new svg");

    const std::string executable = (program_ / "hesto").string();
    // The path goes in without doubling, which matches what the refresh compares as long as it
    // holds no backslash.
    installed_entry_ = "[Desktop Entry]\nType=Application\nName=HESTO\nExec=\"" + executable + "\"\nTryExec=" +
                       executable + "\nIcon=com.hesto.realestate\n";
    fs::create_directories(data_home_ / "applications");
    fs::create_directories(data_home_ / "metainfo");
    fs::create_directories(data_home_ / "icons" / "hicolor" / "48x48" / "apps");
    testing::write_text(entry(), installed_entry_);
    testing::write_text(metainfo(), "<release version=\"1.0.30\"/>");
    testing::write_text(data_home_ / "icons" / "hicolor" / "48x48" / "apps" / "com.hesto.realestate.png", "old png");
    testing::write_text(data_home_ / "icons" / "hicolor" / "48x48" / "apps" / "other.png", "another program's");
  }

  fs::path entry() const { return data_home_ / "applications" / "com.hesto.realestate.desktop"; }
  fs::path metainfo() const { return data_home_ / "metainfo" / "com.hesto.realestate.metainfo.xml"; }
  InstallLayout layout() const { return InstallLayout{program_, program_ / "hesto"}; }

  std::map<std::string, std::string> installed() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(data_home_)) {
      // Links are asked for first because is_regular_file() follows them and would record the
      // target's content. Folders are left out of the map.
      if (e.is_symlink()) {
        files[e.path().lexically_relative(data_home_).string()] = "<link>";
      } else if (e.is_regular_file()) {
        files[e.path().lexically_relative(data_home_).string()] = testing::read_text(e.path());
      }
    }
    return files;
  }

  TempFolder temp_;
  fs::path program_;
  fs::path data_home_;
  std::string installed_entry_;
};

TEST_F(MenuFilesTest, TheNewVersionsFilesReplaceTheOldOnesForThisProgramFolder) {
  testing::LogCapture log;
  refresh_menu_files(layout(), data_home_, real_file_system());
  std::vector<std::string> lines = log.stop();
  const std::string executable = (program_ / "hesto").string();
  // A part file left behind in the icon folder would show up here as an extra key.
  EXPECT_EQ(installed(),
            (std::map<std::string, std::string>{
                {"applications/com.hesto.realestate.desktop",
                 "[Desktop Entry]\nType=Application\nName=HESTO\nComment=new comment\nExec=\"" + executable +
                     "\"\nTryExec=" + executable + "\nIcon=com.hesto.realestate\nStartupWMClass=com.hesto.realestate\n"},
                {"metainfo/com.hesto.realestate.metainfo.xml", "<release version=\"1.0.31\"/>"},
                {"icons/hicolor/48x48/apps/com.hesto.realestate.png", "new png"},
                {"icons/hicolor/48x48/apps/other.png", "another program's"},
                {"icons/hicolor/scalable/apps/com.hesto.realestate.svg", "new svg"},
            }));
  for (const fs::path& file : {entry(), metainfo()}) {
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644)) << file;
  }
  // Four files were written (entry, metainfo, png, svg), yet the log holds one line for the whole
  // run.
  EXPECT_EQ(lines, std::vector<std::string>{"INFO menu entry refreshed from " + program_.string()});

  // In step, the next start writes nothing.
  testing::LogCapture again;
  refresh_menu_files(layout(), data_home_, real_file_system());
  // A write and a failed write each leave a log line, so an empty log rules out both.
  EXPECT_TRUE(again.stop().empty());
}

// Only what install.sh installed for this very program folder is refreshed:
// an entry that names another copy of the program, a link in the entry's
// place, a program folder without its marker, or no entry at all leave every
// file as it is.
TEST_F(MenuFilesTest, NothingIsTouchedThatIsNotThisProgramFoldersInstall) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"the entry of another copy", [&] { testing::write_text(entry(), kOldEntry); }},
      {"the entry names this program only in part",
       [&] {
         // The value starts with the right path, so a comparison of prefixes alone would take it
         // for a match.
         testing::write_text(entry(), "[Desktop Entry]\nTryExec=" + (program_ / "hesto").string() + "-old\n");
       }},
      {"a link in the entry's place",
       [&] {
         // The link leads to content that would match, so being a link is all that can stop the
         // refresh.
         testing::write_text(temp_ / "elsewhere.desktop", installed_entry_);
         fs::remove(entry());
         fs::create_symlink(temp_ / "elsewhere.desktop", entry());
       }},
      {"no marker", [&] { fs::remove(program_ / ".hesto-program"); }},
      {"no entry", [&] { fs::remove(entry()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder kept;
    // The copies are taken before arrange() changes anything, and copy_symlinks keeps a link a
    // link.
    fs::copy(data_home_, kept / "home", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::copy(program_, kept / "program", fs::copy_options::recursive);
    c.arrange();
    const auto before = installed();
    testing::LogCapture quiet;
    refresh_menu_files(layout(), data_home_, real_file_system());
    // EXPECT rather than ASSERT, so that a failing case still restores the trees for the next one.
    EXPECT_EQ(installed(), before);
    // Both trees go first, since fs::copy without an overwrite option fails on files that already
    // exist.
    fs::remove_all(data_home_);
    fs::remove_all(program_);
    fs::copy(kept / "home", data_home_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::copy(kept / "program", program_, fs::copy_options::recursive);
  }
}

}  // namespace
}  // namespace hesto
