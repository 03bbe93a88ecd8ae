// Browser detection from fake launchers: order, first candidate wins, links resolved,
// only executable files count.
#include "korvala/platform/browsers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "temp_dir.h"

namespace fs = std::filesystem;
using korvala::platform::BrowserSearchPlaces;
using korvala::platform::detect_installed_browsers;
using korvala::platform::InstalledBrowser;

namespace {

fs::path make_program(const fs::path& path, bool executable = true) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), executable ? 0755 : 0644);
  return path;
}

std::vector<std::string> ids(const std::vector<InstalledBrowser>& browsers) {
  std::vector<std::string> out;
  for (const auto& b : browsers) out.push_back(b.id);
  return out;
}

TEST(DetectInstalledBrowsers, NothingInstalledGivesAnEmptyList) {
  TempDir dir;
  EXPECT_TRUE(detect_installed_browsers(BrowserSearchPlaces{{dir.path()}, {}}).empty());
}

TEST(DetectInstalledBrowsers, OnlyFirefoxInTheUsualFolder) {
  TempDir dir;
  fs::path usual = dir.path() / "usr-bin";
  fs::path program = make_program(usual / "firefox");
  auto found = detect_installed_browsers(BrowserSearchPlaces{{dir.path() / "path"}, {usual}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, "firefox");
  EXPECT_EQ(found[0].name, "Mozilla Firefox");
  EXPECT_EQ(found[0].exePath, fs::canonical(program).string());
  EXPECT_TRUE(found[0].supportsIncognito);
}

TEST(DetectInstalledBrowsers, KeepsTheFixedOrderAndNames) {
  TempDir dir;
  fs::path bin = dir.path() / "bin";
  for (const char* name :
       {"firefox-esr", "brave", "coccoc-browser", "google-chrome", "microsoft-edge"}) {
    make_program(bin / name);
  }
  auto found = detect_installed_browsers(BrowserSearchPlaces{{bin}, {}});
  EXPECT_EQ(ids(found), (std::vector<std::string>{"edge", "chrome", "coccoc", "brave", "firefox"}));
  const char* names[] = {"Microsoft Edge", "Google Chrome", "Cốc Cốc", "Brave", "Mozilla Firefox"};
  for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].name, names[i]);
}

TEST(DetectInstalledBrowsers, EarlierLauncherNameWinsAndLinksResolve) {
  TempDir dir;
  fs::path first = dir.path() / "first";
  fs::path second = dir.path() / "second";
  // The second-choice name comes first on PATH, yet the first-choice name wins.
  make_program(first / "google-chrome");
  fs::path real = make_program(dir.path() / "opt" / "chrome" / "chrome");
  fs::create_directories(second);
  fs::create_symlink(real, second / "google-chrome-stable");
  auto found = detect_installed_browsers(BrowserSearchPlaces{{first, second}, {}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].exePath, fs::canonical(real).string());
}

TEST(DetectInstalledBrowsers, IgnoresWhatIsNotAnExecutableFile) {
  TempDir dir;
  fs::path bin = dir.path() / "bin";
  make_program(bin / "firefox", false);                         // not executable
  fs::create_directories(bin / "brave-browser");                // a folder
  fs::create_symlink(bin / "nowhere", bin / "microsoft-edge");  // dangling link
  EXPECT_TRUE(detect_installed_browsers(BrowserSearchPlaces{{bin}, {}}).empty());
}

}  // namespace
