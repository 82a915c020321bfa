// The argument rules of the data mode commands (PORT, EPRT, EPSV) and the
// first port a data socket tries to bind, as pure functions of their input.
#ifndef ORVEL_FTP_DATA_DATA_PORT_ARGS_H_
#define ORVEL_FTP_DATA_DATA_PORT_ARGS_H_

#include <cstdint>
#include <string_view>

namespace orvel::ftp {

enum class PortArgument {
  kOk,            // the port is usable
  kBadParameter,  // "500 Bad parameter\r\n"
  kOutOfRange,    // "500 Out of range\r\n"
};

// PORT h1,h2,h3,h4,p1,p2: six unsigned decimal numbers separated by commas
// (blanks allowed before each number, text after the sixth ignored). The
// four address numbers are not looked at: the data connection always goes
// to the control connection's peer. p1 and p2 must each be 0..255, and the
// port p1 x 256 + p2 must be 1024..65534. `*port` gets the port on kOk.
PortArgument ParsePortArgument(std::string_view argument, uint16_t* port);

// EPRT |n|address|port|: n must be 1, 2 or 3, the port 1024..65534; the
// address field is ignored. False when any rule fails.
bool ParseEprtArgument(std::string_view argument, uint16_t* port);

// EPSV [arg]: no argument, an argument containing "ALL" (any case), or one
// beginning with the number of the session's family (1 for IPv4, 2 for
// IPv6).
bool EpsvArgumentAccepted(std::string_view argument, int family);

// First port a passive listener tries when Port_DataBasic is above 1024:
// base + 5 x slot + (tick modulo 200), kept to 16 bits, at most 65400. 0
// when the system is to choose (base 1024 or below, or a start below 1025).
uint16_t PassiveStartPort(int data_basic, int slot_index, int64_t tick_ms);

// First local port an active data connection binds when Port_DataBasic is
// above 1024 (same sum, at most 65400); 0 when the system is to choose.
uint16_t ActiveStartPort(int data_basic, int slot_index, int64_t tick_ms);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_DATA_DATA_PORT_ARGS_H_
