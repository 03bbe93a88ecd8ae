// Entry of the program's test build: the shipped program's body with scripted file
// dialogs. KORVALA_E2E_DIALOG_ANSWERS holds a JSON array answered in order, one element
// per dialog of either form (a path text: that file is chosen; null: cancelled; past the
// end: cancelled). Each request is appended to the file named by KORVALA_E2E_DIALOG_LOG
// as one JSON line: {"form","mode","filter":{"name","extensions"} or null,"proposedName"}.
// KORVALA_E2E_CLOCK_OFFSET_FILE names a file holding a number of seconds that the
// session clock runs ahead, read at every look at the clock (missing or unreadable: 0),
// so idle time passes without waiting for it.
// KORVALA_E2E_BREACH_ENDPOINT ("https://127.0.0.1:port") replaces the breach range service,
// trusted through the PEM certificate in the file KORVALA_E2E_BREACH_CA_FILE alone.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "file_dialogs.h"
#include "korvala/json/codec.h"
#include "korvala/json/writer.h"
#include "korvala/tools/breach_lookup.h"
#include "program.h"
#include "session_state.h"

namespace {

using korvala::desktop::FileDialogProvider;
using korvala::desktop::FileDialogRequest;

class ScriptedDialogs : public FileDialogProvider {
 public:
  ScriptedDialogs(std::vector<std::optional<std::string>> answers, std::string log_path)
      : answers_(answers.begin(), answers.end()), log_path_(std::move(log_path)) {}

  std::optional<std::filesystem::path> choose_file(const FileDialogRequest& request) override {
    return answer("pool", request);
  }
  std::optional<std::filesystem::path> choose_file_modal(
      const FileDialogRequest& request) override {
    return answer("modal", request);
  }

 private:
  std::optional<std::filesystem::path> answer(std::string_view form,
                                              const FileDialogRequest& request) {
    std::lock_guard lock(mutex_);
    log(form, request);
    if (answers_.empty()) return std::nullopt;
    std::optional<std::string> next = std::move(answers_.front());
    answers_.pop_front();
    if (!next) return std::nullopt;
    return std::filesystem::path(*next);
  }

  void log(std::string_view form, const FileDialogRequest& request) {
    if (log_path_.empty()) return;
    std::string line;
    korvala::json::Writer writer(line);
    writer.begin_object();
    writer.key("form");
    writer.string(form);
    writer.key("mode");
    writer.string(request.mode == FileDialogRequest::Mode::Save ? "save" : "open");
    writer.key("filter");
    if (request.has_filter()) {
      writer.begin_object();
      writer.key("name");
      writer.string(request.filter_name);
      writer.key("extensions");
      writer.begin_array();
      for (const std::string& extension : request.filter_extensions) writer.string(extension);
      writer.end_array();
      writer.end_object();
    } else {
      writer.null();
    }
    writer.key("proposedName");
    writer.string(request.default_file_name);
    writer.end_object();
    line.push_back('\n');
    // One write per line, appended, so a reader never sees half a request.
    int fd = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  }

  std::mutex mutex_;
  std::deque<std::optional<std::string>> answers_;
  std::string log_path_;
};

std::string environment_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::uint64_t seconds_in_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[32] = {};
  ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (got <= 0) return 0;
  return std::strtoull(buffer, nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::optional<std::string>> answers;
  const std::string script = environment_text("KORVALA_E2E_DIALOG_ANSWERS");
  if (!script.empty()) {
    auto parsed = korvala::json::read_json_text<std::vector<std::optional<std::string>>>(script);
    if (!parsed) {
      std::cerr << "KORVALA_E2E_DIALOG_ANSWERS: " << parsed.error().message << '\n';
      return 2;
    }
    answers = std::move(parsed).value();
  }
  ScriptedDialogs dialogs(std::move(answers), environment_text("KORVALA_E2E_DIALOG_LOG"));

  const std::string breach_endpoint = environment_text("KORVALA_E2E_BREACH_ENDPOINT");
  if (!breach_endpoint.empty()) {
    const std::string ca_file = environment_text("KORVALA_E2E_BREACH_CA_FILE");
    std::ifstream in(ca_file, std::ios::binary);
    std::ostringstream ca_pem;
    ca_pem << in.rdbuf();
    if (!in || ca_pem.str().empty()) {
      std::cerr << "KORVALA_E2E_BREACH_CA_FILE: cannot read '" << ca_file << "'\n";
      return 2;
    }
    korvala::test_seams::set_breach_range_endpoint(breach_endpoint, ca_pem.str());
  }

  if (std::string offset_file = environment_text("KORVALA_E2E_CLOCK_OFFSET_FILE");
      !offset_file.empty()) {
    korvala::test_seams::set_unix_clock([offset_file] {
      return korvala::desktop::unix_secs_at(std::chrono::system_clock::now()) +
             seconds_in_file(offset_file);
    });
  }

  korvala::desktop::ServiceOverrides overrides;
  overrides.file_dialogs = &dialogs;
  return korvala::desktop::run_program(argc, argv, overrides);
}
