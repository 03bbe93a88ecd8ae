// Tests that start programs: a private folder first on PATH whose programs are links to
// the recorder script, and the records those programs leave (argv, environment, stdin).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "env_guard.h"
#include "temp_dir.h"

namespace korvala::testing {

struct ProgramRecord {
  std::string name;
  std::vector<std::string> argv;  // after argv[0]
  std::map<std::string, std::string> environment;
  std::string input;
};

class FakePrograms {
 public:
  // `names` become programs; `path_rest` follows the private folder on PATH.
  explicit FakePrograms(std::initializer_list<std::string> names,
                        std::string path_rest = "/usr/bin:/bin") {
    std::filesystem::create_directories(bin());
    std::filesystem::create_directories(log());
    for (const std::string& name : names) add(name);
    env_.set("PATH", path_rest.empty() ? bin().string() : bin().string() + ":" + path_rest);
    env_.set("KORVALA_FAKE_LOG", log().string());
  }

  void add(const std::string& name) {
    std::filesystem::create_symlink(KORVALA_FAKES_DIR "/recorder.sh", bin() / name);
  }
  // FAKE_<what>_<name> for the recorder, e.g. set("EXIT", "ssh-add", "1").
  void set(const std::string& what, std::string name, const std::string& value) {
    std::replace(name.begin(), name.end(), '-', '_');
    env_.set("FAKE_" + what + "_" + name, value);
  }

  std::filesystem::path bin() const { return folder_.path() / "bin"; }
  std::filesystem::path log() const { return folder_.path() / "log"; }

  // Finished records, in no particular order.
  std::vector<ProgramRecord> records() const {
    std::vector<ProgramRecord> found;
    for (const auto& entry : std::filesystem::directory_iterator(log())) {
      const std::string file = entry.path().filename().string();
      if (file.starts_with(".")) continue;
      ProgramRecord record;
      record.name = file.substr(0, file.rfind('.'));
      record.argv = split(read(entry.path() / "argv"));
      for (const std::string& pair : split(read(entry.path() / "env"))) {
        const auto eq = pair.find('=');
        record.environment[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
      }
      record.input = read(entry.path() / "stdin");
      found.push_back(std::move(record));
    }
    return found;
  }
  std::vector<ProgramRecord> records_of(const std::string& name) const {
    std::vector<ProgramRecord> found;
    for (auto& record : records())
      if (record.name == name) found.push_back(std::move(record));
    return found;
  }
  // Detached programs finish on their own: waits (up to 20 s) for `count` records.
  std::vector<ProgramRecord> wait_for(std::size_t count) const {
    for (int i = 0; i < 2000 && records().size() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return records();
  }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  static std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\0', start);
      parts.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return parts;
  }

  TempDir folder_;
  EnvGuard env_;
};

}  // namespace korvala::testing
