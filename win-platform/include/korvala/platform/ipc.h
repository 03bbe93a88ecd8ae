// The CLI bridge's server side: the per-user local endpoint, the check of the client
// process, and the thread body that serves one client at a time.
//
// On Linux the endpoint is a Unix domain stream socket "korvala-ipc-<suffix>" in
// $XDG_RUNTIME_DIR when that is an absolute folder of the user with mode 0700, else in
// "<temp>/korvala-<uid>", created 0700 and checked before use; the socket is 0600.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "korvala/expected.h"
#include "korvala/platform/ipc_messages.h"

namespace korvala::platform {

// What the bridge serves: the desktop program implements it over its session state (the
// platform layer knows nothing of that state). Called on the bridge thread only after
// the client passed the caller check and its request was read.
class IpcRequestHandler {
 public:
  virtual ~IpcRequestHandler() = default;
  virtual KorviIPCResponse handle(const KorviIPCRequest& request) = 0;
};

// USERNAME, else USER, else "default" (a variable that is not valid UTF-8 counts as
// unset), every character but ASCII letters and digits replaced by "_".
std::string cli_bridge_user_suffix();

// The socket path the server binds, creating and checking the temp-folder location
// when the runtime folder is not usable. The error names the path and the reason.
Expected<std::string, std::string> cli_bridge_endpoint_path();

// The thread body: serves while `run_flag` is true and returns within about 250 ms of
// it turning false, removing its own socket file. With `check_caller`, only a client
// running as this user from a program file named "korvi" (or "korvi.exe", ASCII case
// ignored) is served. Reports nothing.
void run_cli_bridge_server(std::shared_ptr<std::atomic<bool>> run_flag, bool check_caller,
                           std::shared_ptr<IpcRequestHandler> handler);

}  // namespace korvala::platform

namespace korvala::platform::test_seams {

// How long one client may take to send its request line (10 s); zero restores that.
// Shipped code never calls it.
void set_cli_bridge_client_deadline(std::chrono::milliseconds deadline);

}  // namespace korvala::platform::test_seams
