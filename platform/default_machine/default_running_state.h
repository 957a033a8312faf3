#pragma once
#include "platform/running_state.h"

namespace sorbek::platform {

// What the sample Windows 98 machine is doing when it is made: the shell and the tray,
// a few applications with windows (one DOS program that will not close), a network user
// connected to its shares, the swap file and the system's mapped files held open.
RunningState DefaultRunningState();

}  // namespace sorbek::platform
