// Address classes of client addresses.
#include "protect/address_class.h"

namespace orvel {

int Ipv4AddressClass(uint32_t a) {
  uint32_t first = a >> 24;
  // The private ranges are tested before the first-byte classes, which would otherwise give 10.x
  // class 1, 172.16/12 class 2 and 192.168/16 class 3.
  if (first == 10) return -1;
  if ((a & 0xFFF00000u) == 0xAC100000u) return -2;  // 172.16.0.0/12
  if ((a & 0xFFFF0000u) == 0xC0A80000u) return -3;  // 192.168.0.0/16
  if (first == 127) return 0;
  if (first == 0 || first == 255) return 10;
  if (first <= 126) return 1;
  if (first <= 191) return 2;
  if (first <= 223) return 3;
  if (first <= 239) return 4;
  return 5;
}

int Ipv6AddressClass(const uint8_t b[16]) {
  bool loopback = b[15] == 1;
  for (int i = 0; i < 15 && loopback; ++i) loopback = b[i] == 0;
  if (loopback) return 0;
  // Any first byte but 0xFE is class 1, including :: and fd00::.
  if (b[0] != 0xFE) return 1;
  if ((b[1] & 0xC0) == 0x80) return -1;  // fe80::/10
  if ((b[1] & 0xC0) == 0xC0) return -2;  // fec0::/10
  return 1;
}

int AddressClass(const platform::Endpoint& address) {
  if (address.family == 4) return Ipv4AddressClass(address.Ipv4HostOrder());
  if (address.IsIpv4Mapped()) return Ipv4AddressClass(address.Unmapped().Ipv4HostOrder());
  return Ipv6AddressClass(address.bytes);
}

}  // namespace orvel
