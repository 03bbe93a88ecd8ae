// The four operations of korvi. Each sends one request, acts on the answer, and wipes
// what it received once it has been printed or handed on.
#include "commands.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "child_process.h"
#include "ipc_client.h"

// Parses the command line and carries out one command by asking the running app over IPC. A
// command builds an IpcAction, wraps it with request_of and sends it; outcome.ok tells whether the
// exchange worked, and response.ok whether the request was granted, so they are checked in that
// order. The answer is then printed or handed to a child process, whose exit status becomes
// korvi's own. Received secrets are passed on through memory, a pipe or the child's environment,
// with no file written here.
extern char** environ;

namespace korvi {

namespace {

// Writes straight to the descriptor, with no stdio buffer that would keep another copy of a
// secret. Short writes continue with the rest, and an interrupted one is retried; another error
// ends the output silently.
void write_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void print_banner() {
  write_fd(1,
           "Korvala CLI (korvi) \xE2\x80\x94 Zero-Disk Secret Runtime & RAM SSH Connector\n"
           "\n"
           "Usage:\n"
           "  korvi status\n"
           "  korvi run --project <slug> [--env prod|staging|dev] -- <command args...>\n"
           "  korvi get <item-title-or-slug> [--totp]\n"
           "  korvi ssh <server-title-or-ip>\n");
}

// Returns the exit status 1, so a command can report and leave in one statement.
int fail(std::string_view message) {
  std::string line = "korvi error: ";
  line.append(message);
  line.push_back('\n');
  write_fd(2, line);
  return 1;
}

// Prints the text and a line feed, then wipes the printed copy.
void print_secret_line(std::string_view text) {
  SecretString line(text);
  line.push_back('\n');
  write_fd(1, line.view());
  line.wipe();
}

IpcRequest request_of(IpcAction action, const char* caller_name) {
  IpcRequest request;
  request.action = std::move(action);
  request.callerName = caller_name;
  request.callerPid = static_cast<std::uint32_t>(::getpid());
  return request;
}

std::string refused_text(const IpcResponse& response, const char* fallback) {
  return response.error ? std::string(response.error->view()) : std::string(fallback);
}

int status_command() {
  IpcAction action;
  action.kind = IpcAction::Kind::Ping;
  const IpcOutcome outcome = send_ipc_request(request_of(std::move(action), "korvi status"));
  if (!outcome.ok) return fail(outcome.error);
  if (!outcome.response.ok) return fail(refused_text(outcome.response, "Vault locked"));
  // The space after the escape is needed: a hex escape takes in as many hex digits as follow, so
  // an A directly behind \xB7 would become part of it.
  std::string line = "Korvala IPC ready \xC2\xB7 Active vault: ";
  line.append(outcome.response.title ? outcome.response.title->view() : "Unlocked");
  line.push_back('\n');
  write_fd(1, line);
  return 0;
}

// The first word without a leading dash is the query, and --totp may stand before or after it.
// Further words and unknown options are ignored, so "get Mail account" asks for "Mail"; a title
// with spaces must be quoted.
int get_command(const std::vector<std::string>& arguments) {
  bool totp = false;
  const std::string* query = nullptr;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--totp") totp = true;
    if (query == nullptr && !arguments[i].starts_with("-")) query = &arguments[i];
  }
  if (query == nullptr) return fail("Usage: korvi get <item-name-or-slug> [--totp]");
  IpcAction action;
  action.kind = IpcAction::Kind::FetchSecret;
  action.query = SecretString(*query);
  action.include_totp = totp;
  IpcOutcome outcome = send_ipc_request(request_of(std::move(action), "korvi get"));
  if (!outcome.ok) return fail(outcome.error);
  if (!outcome.response.ok) return fail(refused_text(outcome.response, "Access denied"));
  if (!totp) {
    if (outcome.response.secretValue) print_secret_line(outcome.response.secretValue->view());
    return 0;
  }
  // A missing code is reported as an error, whereas a missing secret value above prints nothing
  // and still returns 0.
  if (outcome.response.totpCode && !outcome.response.totpCode->empty()) {
    print_secret_line(outcome.response.totpCode->view());
    return 0;
  }
  return fail("Item '" + *query + "' has no 2FA TOTP configured.");
}

// Names that the environment cannot hold are skipped rather than mangled.
bool usable_pair(const EnvPair& pair) {
  const std::string_view name = pair.name.view();
  // The name ends at the first equals sign, so name "A=B" with value "c" would arrive as A holding
  // "B=c". Entries are C strings, so a zero byte would cut one short.
  return !name.empty() && name.find('=') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos &&
         pair.value.view().find('\0') == std::string_view::npos;
}

// Reads korvi's own options up to "--" or the first word that is not one, and leaves the rest to
// the command: in "run -p web npm start -e x" the words are npm, start, -e and x. It then fetches
// the variables, merges them into korvi's environment and runs the command with the result.
int run_command(const std::vector<std::string>& arguments) {
  std::optional<std::string> project;
  std::optional<std::string> environment;
  std::vector<std::string> words;
  bool command = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // An option in last place has no value to take and falls through to the command words; a lone
    // "--project" thus ends in the usage message.
    const bool has_next = i + 1 < arguments.size();
    // Tested first, so that options and a second "--" after the command starts reach the command
    // unchanged.
    if (command) {
      words.push_back(argument);
    } else if (argument == "--") {
      command = true;
    } else if ((argument == "--project" || argument == "-p") && has_next) {
      project = arguments[++i];
    } else if ((argument == "--env" || argument == "-e") && has_next) {
      environment = arguments[++i];
    } else {
      words.push_back(argument);
      command = true;
    }
  }
  if (!project || project->empty())
    return fail(
        "Usage: korvi run --project <project-slug> [--env prod|staging|dev] -- <command "
        "args...>");
  if (words.empty()) return fail("Missing command to execute after '--'.");

  IpcAction action;
  action.kind = IpcAction::Kind::FetchEnv;
  action.project_slug = SecretString(*project);
  if (environment) action.environment = SecretString(*environment);
  IpcOutcome outcome = send_ipc_request(request_of(std::move(action), "korvi run"));
  if (!outcome.ok) return fail(outcome.error);
  if (!outcome.response.ok)
    return fail(refused_text(outcome.response, "Environment injection denied."));

  // Linux names are case-sensitive, so a received pair replaces only the exact name.
  std::vector<SecretString> added;
  std::vector<char*> envp;
  // These views point into outcome.response, which must keep its names until the merge below is
  // finished.
  std::vector<std::string_view> received_names;
  if (outcome.response.envVars) {
    for (const EnvPair& pair : *outcome.response.envVars) {
      if (!usable_pair(pair)) continue;
      SecretString entry(pair.name.view());
      entry.push_back('=');
      entry.append(pair.value.view());
      added.push_back(std::move(entry));
      received_names.push_back(pair.name.view());
    }
  }
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    // For an entry without an equals sign, find returns npos and the whole text counts as the
    // name.
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (auto received : received_names) replaced = replaced || received == name;
    if (!replaced) envp.push_back(*entry);
  }
  // Pointers are taken after the last push_back into added, since growing that vector moves its
  // elements and could leave earlier pointers dangling.
  for (auto& entry : added) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // The shell's exec searches the child's PATH (a received one included) and passes the
  // words through untouched.
  std::vector<std::string> shell_arguments = {"-c", "exec \"$@\"", "korvi-run"};
  // The shell takes "korvi-run" as $0 and the words from $1 on, so "$@" expands to exactly the
  // words given. Because of exec the command replaces the shell, and its own exit status or signal
  // is what comes back. A command that is not found shows up as the shell's status, not as a spawn
  // error.
  shell_arguments.insert(shell_arguments.end(), words.begin(), words.end());
  const ChildExit child = run_and_wait("/bin/sh", shell_arguments, envp.data());
  // Must come after run_and_wait, because envp points into these strings while the child is being
  // started.
  for (auto& entry : added) entry.wipe();
  if (outcome.response.envVars)
    for (auto& pair : *outcome.response.envVars) pair.value.wipe();
  if (!child.started || child.error != 0)
    return fail("Failed to spawn command: " + system_error_text(child.error));
  return child.status;
}

// True if the text holds a control character, a space, DEL or one of the listed shell characters.
// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
// count as a control character. Bytes above 0x7F pass, and an empty text gives false.
bool has_shell_hazard(std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) return true;
    if (std::string_view("'\"`$;&|<>()\\").find(ch) != std::string_view::npos) return true;
  }
  return false;
}

// Looks up the server, checks the received names before starting a child, offers the key to
// ssh-add and then runs ssh in the foreground. The order matters: the key has to be in the agent
// before ssh logs in, and a refused name must stop the command before the key is handed over.
int ssh_command(const std::vector<std::string>& arguments) {
  const std::string* query = nullptr;
  for (std::size_t i = 1; i < arguments.size() && query == nullptr; ++i)
    if (!arguments[i].starts_with("-")) query = &arguments[i];
  if (query == nullptr) return fail("Usage: korvi ssh <server-name-or-ip>");
  IpcAction action;
  action.kind = IpcAction::Kind::FetchSsh;
  action.query = SecretString(*query);
  IpcOutcome outcome = send_ipc_request(request_of(std::move(action), "korvi ssh"));
  if (!outcome.ok) return fail(outcome.error);
  // A reference rather than a copy, so wiping the key later clears the received text itself. The
  // host, user and jump views below point into it too.
  IpcResponse& response = outcome.response;
  if (!response.ok) return fail(refused_text(response, "SSH lookup denied"));
  if (!response.sshHost || response.sshHost->empty()) return fail("SSH item has no host.");

  // Host, user and jump host may come from imported items: none may pass as an option,
  // and what OpenSSH hands to a shell for a jump host must hold no shell syntax.
  const std::string_view host = response.sshHost->view();
  const std::string_view user = response.sshUser ? response.sshUser->view() : std::string_view();
  const std::string_view jump =
      response.sshJumpHost ? response.sshJumpHost->view() : std::string_view();
  if (host.starts_with("-")) return fail("Refusing an SSH host that begins with '-'.");
  if (user.starts_with("-")) return fail("Refusing an SSH user that begins with '-'.");
  if (!jump.empty()) {
    if (jump.starts_with("-")) return fail("Refusing an SSH jump host that begins with '-'.");
    if (has_shell_hazard(jump))
      return fail(
          "Refusing an SSH jump host with white space, control characters or any of "
          "' \" ` $ ; & | < > ( ) \\.");
    if (has_shell_hazard(host))
      return fail(
          "Refusing an SSH host with white space, control characters or any of "
          "' \" ` $ ; & | < > ( ) \\ (it passes through a shell with a jump host).");
  }

  if (response.sshPrivateKeyPem && !trim_white_space(response.sshPrivateKeyPem->view()).empty()) {
    SecretString key;
    const std::string_view received = response.sshPrivateKeyPem->view();
    // Dropping carriage returns can only shorten the text and at most one line feed is added, so
    // this capacity is enough and the key need not move to a larger buffer.
    key.reserve(received.size() + 1);
    for (std::size_t i = 0; i < received.size(); ++i) {
      // Turns CRLF into LF and keeps a lone carriage return: "a\r\nb" becomes "a\nb", and the line
      // below adds the final line feed.
      if (received[i] == '\r' && i + 1 < received.size() && received[i + 1] == '\n') continue;
      key.push_back(received[i]);
    }
    if (key.empty() || key.back() != '\n') key.push_back('\n');
    // Every failure of the hand-over is ignored: the session opens in any case.
    (void)run_with_input("ssh-add", {"-t", "30", "-"}, key.view());
    key.wipe();
    response.sshPrivateKeyPem->wipe();
  }

  std::vector<std::string> ssh_arguments;
  if (!jump.empty()) {
    ssh_arguments.push_back("-J");
    ssh_arguments.emplace_back(jump);
  }
  // Without -p, ssh falls back on its own configuration or port 22, so an absent, zero or negative
  // port and 22 itself add nothing.
  if (response.sshPort && *response.sshPort > 0 && *response.sshPort != 22) {
    ssh_arguments.push_back("-p");
    ssh_arguments.push_back(std::to_string(*response.sshPort));
  }
  // Ends ssh's options, so the target is taken as a host and nothing after it as an option of
  // korvi's making.
  ssh_arguments.push_back("--");
  std::string target;
  if (!user.empty()) {
    target.append(user);
    target.push_back('@');
  }
  // User "deploy" and host "web1" give "deploy@web1"; without a user the host stands alone and ssh
  // picks the name.
  target.append(host);
  ssh_arguments.push_back(std::move(target));
  const ChildExit child = run_and_wait("ssh", ssh_arguments, nullptr);
  if (!child.started || child.error != 0)
    return fail("Failed to invoke ssh: " + system_error_text(child.error));
  return child.status;
}

}  // namespace

// Expects the arguments without the program name, so the command word is at index 0 and the
// commands start reading at 1. Help and an empty command line return 0; an unknown word goes to
// standard error and returns 1, although the banner still goes to standard output.
int run_command_line(const std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    print_banner();
    return 0;
  }
  const std::string& word = arguments[0];
  if (word == "status" || word == "ping") return status_command();
  if (word == "run") return run_command(arguments);
  if (word == "get") return get_command(arguments);
  if (word == "ssh") return ssh_command(arguments);
  if (word == "-h" || word == "--help" || word == "help") {
    print_banner();
    return 0;
  }
  write_fd(2, "Unknown command: " + word + "\n");
  print_banner();
  return 1;
}

}  // namespace korvi
