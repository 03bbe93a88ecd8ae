// The client half of one bridge exchange: find the running program's per-user socket,
// check that it and its folder are the user's own, send one line, read one line back.
#pragma once

#include <string>
#include <vector>

#include "ipc_messages.h"

namespace korvi {

// The user suffix of the endpoint name: USERNAME, else USER, else "default", with
// every character but ASCII letters and digits turned into "_".
std::string endpoint_user_suffix();

// Socket paths to try, in order: the private runtime folder, then the temp-folder one.
std::vector<std::string> endpoint_candidates();

struct IpcOutcome {
  bool ok = false;
  IpcResponse response;
  std::string error;  // the text printed after "korvi error: "
};

IpcOutcome send_ipc_request(const IpcRequest& request);

// strerror + " (os error N)".
std::string system_error_text(int error_number);

}  // namespace korvi
