// Quick-unlock token naming: one token per vault path regardless of letter case.
#include "korvala/platform/hardware_vault.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "env_guard.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace korvala::platform;

namespace {

TEST(HardwareToken, PathLivesUnderTheDataFolderAndIgnoresLetterCase) {
  TempDir data;
  EnvGuard env;
  env.set("LOCALAPPDATA", data.path().string());
  // The folders made on the way are user-only whatever the umask.
  const mode_t previous_mask = ::umask(0);

  fs::path a = hardware_token_path("C:\\Vaults\\Personal.krvault");
  fs::path b = hardware_token_path("c:\\vaults\\PERSONAL.KRVAULT");
  fs::path other = hardware_token_path("C:\\Vaults\\Work.krvault");
  ::umask(previous_mask);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, other);
  EXPECT_EQ(a.parent_path(), data.path() / "Korvala" / "HardwareTokens");
  EXPECT_TRUE(fs::is_directory(a.parent_path()));
  EXPECT_EQ(fs::status(a.parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(a.parent_path().parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(a.extension(), ".winhello");
  EXPECT_EQ(a.stem().string().size(), 32u);
  EXPECT_EQ(a.stem().string().find_first_not_of("0123456789abcdef"), std::string::npos);

  EXPECT_EQ(hardware_key_name("/home/Ä/v.krvault"), hardware_key_name("/home/ä/V.KRVAULT"));
  EXPECT_EQ(hardware_key_name("/v").rfind("Korvala.TPM.", 0), 0u);
  EXPECT_EQ(hardware_key_name("/v").size(), std::string("Korvala.TPM.").size() + 16);
  // The key name and the file name are the same digest, cut to 16 and 32 digits.
  EXPECT_EQ(hardware_key_name("C:\\Vaults\\Personal.krvault").substr(12),
            a.stem().string().substr(0, 16));
}

TEST(HardwareToken, PresenceIsTheFileAlone) {
  TempDir data;
  EnvGuard env;
  env.set("LOCALAPPDATA", data.path().string());
  const fs::path vault = "/vaults/personal.krvault";
  EXPECT_FALSE(has_hardware_token(vault));
  std::ofstream(hardware_token_path(vault)) << "not even JSON";
  EXPECT_TRUE(has_hardware_token(vault));
  EXPECT_FALSE(is_windows_hello_available());
}

}  // namespace
