// The body of the address report mail, the choice of the announced IPv6
// address, and the file config/sendmail.txt (time of the last mail and the
// address list).
#ifndef ORVEL_SERVICES_MAIL_REPORT_H_
#define ORVEL_SERVICES_MAIL_REPORT_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/endpoint.h"

namespace orvel::services {

using Ipv6Bytes = std::array<uint8_t, 16>;
inline constexpr int kAddressListSize = 12;
using AddressList = std::array<Ipv6Bytes, kAddressListSize>;

// Loopback (::1), link-local (FE80::/10) and site-local (FEC0::/10) are
// not public; everything else is.
bool IsPublicIpv6(const Ipv6Bytes& a);

// The address a report announces among the local public IPv6 addresses:
// the first whose first 16 bits are neither 2001 nor 2002, else the last;
// null when there is none.
const platform::Endpoint* ChooseAnnounced(const std::vector<platform::Endpoint>& public6);

struct MailBodyInputs {
  uint32_t tick = 0;
  int64_t now = 0;
  int64_t start_time = 0;
  uint16_t ftp_port4 = 0, ftp_port6 = 0, http_port4 = 0, http_port6 = 0;
  bool firewall_full4 = false, firewall_full6 = false;
  std::vector<platform::Endpoint> ipv4;    // the machine's IPv4 addresses
  std::vector<platform::Endpoint> ipv6;    // its IPv6 addresses, all classes
  std::string time_text;                   // local time of now
  uint64_t random[8] = {};                 // for the check lines
};

// The report body (under 4,000 bytes).
std::string BuildMailBody(const MailBodyInputs& in);

// config/sendmail.txt: "%lld\n" and twelve "%llx %llx\n" lines (each
// address as two little-endian 64-bit halves).
std::string FormatSendmailFile(int64_t last_mail, const AddressList& list);
// False when the text has no positive time on its first line; the list is
// read as far as it goes (missing lines stay zero).
bool ParseSendmailFile(const std::string& text, int64_t* last_mail, AddressList* list);

}  // namespace orvel::services

#endif  // ORVEL_SERVICES_MAIL_REPORT_H_
