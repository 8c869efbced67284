// One desktop instance per user: the first process serves, a later one hands its arguments over
// and ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tarno {

struct SecondLaunch {
  std::vector<std::string> args;  // program path first
  std::string cwd;
};

enum class InstanceRole {
  Primary,       // this process serves; later launches arrive through the handler
  HandedOver,    // a running instance took the arguments; this process should end
  Unresponsive,  // an instance is running but did not take the arguments; this process should end
  Foreign,       // the listener belongs to another user: it was handed nothing; this process ends
  Failed,        // neither could be arranged; the reason is in `error`
};

struct InstanceClaim {
  InstanceRole role = InstanceRole::Failed;
  std::string error;
};

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Becomes the primary instance, or hands `launch` to the one running.
  virtual InstanceClaim claim(const SecondLaunch& launch) = 0;
  // Called for each later launch once this process is primary; the handler runs on the thread
  // the backend documents (the linux backend: the GLib main context).
  virtual void serve(std::function<void(SecondLaunch)> handler) = 0;
};

}  // namespace tarno
