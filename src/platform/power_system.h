// The system's power control (systemctl and a systemd-inhibit sleep lock).
// Only platform/power.cc calls this; everything else asks MakePowerControl.
#ifndef ORVEL_PLATFORM_POWER_SYSTEM_H_
#define ORVEL_PLATFORM_POWER_SYSTEM_H_

#include <memory>

#include "platform/power.h"

namespace orvel::platform {

// Null in programs built with the tests (no ORVEL_POWER_REAL), and
// whenever UnderTest() holds.
std::unique_ptr<PowerControl> MakeSystemPowerControl();

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_POWER_SYSTEM_H_
