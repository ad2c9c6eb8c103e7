#pragma once

namespace quorvel {

// The launcher names itself to the converter in this environment variable,
// so the converter can end with it.
inline constexpr char launcher_pid_variable[] = "QUORVEL_LAUNCHER_PID";

}  // namespace quorvel
