/*
 * Builds the address report mail's body, picks which local IPv6 address a report announces, and
 * writes and reads the sendmail file that holds the last mail time and a twelve-address list.
 * BuildMailBody appends its sections in order through AddF and tests the body's current length
 * against a room constant before each section, so the text grows in bounded steps.
 * FormatSendmailFile and ParseSendmailFile are inverses of each other.
 */
#include "services/mail_report.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace orvel::services {
namespace {

// Each limit is checked before its section or line is written, so a section can start just under
// its limit and end past it.
constexpr size_t kIpv4Room = 1800;
constexpr size_t kIpv6Room = 2100;
constexpr size_t kRandomHintRoom = 2000;
constexpr size_t kCheckLinesRoom = 2299;
constexpr size_t kClosingRoom = 3100;
constexpr int kMaxAddressLines = 16;

void AddF(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AddF(std::string* out, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  // vsnprintf returns the length the whole text would need, so a line longer than 511 bytes is cut
  // to what fits, and a negative result appends nothing.
  const int n = std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  if (n > 0) out->append(line, std::min<size_t>(static_cast<size_t>(n), sizeof(line) - 1));
}

Ipv6Bytes BytesOf(const platform::Endpoint& a) {
  Ipv6Bytes b{};
  std::memcpy(b.data(), a.bytes, 16);
  return b;
}

bool Prefix2001or2002(const platform::Endpoint& a) {
  return a.bytes[0] == 0x20 && (a.bytes[1] == 0x01 || a.bytes[1] == 0x02);
}

}  // namespace

// Only the first byte is compared, so any address beginning with 0xfe counts as not public, while
// fd00::1 counts as public.
bool IsPublicIpv6(const Ipv6Bytes& a) {
  static const Ipv6Bytes kLoopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const Ipv6Bytes kZero{};
  if (a == kLoopback || a == kZero) return false;
  return a[0] != 0xfe;  // FE80::/10 link-local and FEC0::/10 site-local
}

// The returned pointer points into `public6`, so it stays valid only while that vector is neither
// changed nor destroyed.
const platform::Endpoint* ChooseAnnounced(const std::vector<platform::Endpoint>& public6) {
  for (const platform::Endpoint& a : public6) {
    if (!Prefix2001or2002(a)) return &a;
  }
  return public6.empty() ? nullptr : &public6.back();
}

std::string BuildMailBody(const MailBodyInputs& in) {
  std::string out;
  AddF(&out,
       "Orvel report(%u : %" PRIx64 "):\r\nFtp port [ipv4:ipv6]=%u:%u http port [ipv4:ipv6]=%u:%u "
       "(%s:%s)\r\n",
       in.tick, static_cast<uint64_t>(in.now), in.ftp_port4, in.ftp_port6, in.http_port4,
       in.http_port6, in.firewall_full4 ? "Ipwall warning4" : "--",
       in.firewall_full6 ? "Ipwall warning6" : "--");
  int n = 0;
  for (const platform::Endpoint& a : in.ipv4) {
    // n++ counts before the test, so the 17th address breaks the loop and at most 16 lines are
    // written; the length test runs before each line, so the section can end up to one line past
    // 1800 bytes.
    if (n++ >= kMaxAddressLines || out.size() >= kIpv4Room) break;
    AddF(&out, "Ipv4 :%u.%u.%u.%u\r\n", a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]);
  }
  n = 0;
  for (const platform::Endpoint& a : in.ipv6) {
    if (n++ >= kMaxAddressLines || out.size() >= kIpv6Room) break;
    AddF(&out, "Ipv6 [%s] :%s\r\n", IsPublicIpv6(BytesOf(a)) ? "internet" : "local",
         a.ToText().c_str());
  }
  // Three or more IPv6 addresses of any class bring in the hint.
  if (in.ipv6.size() >= 3 && out.size() < kRandomHintRoom) {
    out += "Information: it seems you have enabled random ipv6 address in server, suggest to "
           "disable it\r\n";
  }
  if (out.size() <= kCheckLinesRoom) {
    const uint64_t* r = in.random;
    AddF(&out, "Date time: %s\r\n", in.time_text.c_str());
    // Each check value is one of the eight random words, either XORed with now, tick or the start
    // time or printed as it is; all are in hex except the Data-id words, which are decimal.
    AddF(&out, "Verify-Key: %" PRIx64 ":%" PRIx64 "\r\n", r[0] ^ static_cast<uint64_t>(in.now),
         r[1] ^ in.tick);
    AddF(&out, "Security-IP: %" PRIx64 ":%" PRIx64 "\r\n",
         r[2] ^ static_cast<uint64_t>(in.start_time), r[3]);
    AddF(&out, "Data-id: %" PRIu64 "-%" PRIu64 " :%u\r\n", r[4], r[5] ^ in.tick, in.tick % 500);
    AddF(&out, "Ip-token: %" PRIx64 ":%" PRIx64 "\r\n", r[6], r[7]);
  }
  if (out.size() < kClosingRoom) {
    out += "\r\n********\r\nThis is not a spam mail!\r\nThis mail is sended by Orvel software for "
           "private ipv6 dns\r\nFor more information: see the Orvel server's README\r\n"
           "********\r\n";
  }
  return out;
}

std::string FormatSendmailFile(int64_t last_mail, const AddressList& list) {
  std::string out;
  AddF(&out, "%" PRId64 "\n", last_mail);
  for (const Ipv6Bytes& a : list) {
    uint64_t lo = 0, hi = 0;
    // Walking from byte 7 down to byte 0 and shifting left leaves byte 0 in the lowest eight bits;
    // the parser undoes this with lo >> (8 * i).
    for (int i = 7; i >= 0; --i) lo = (lo << 8) | a[i];
    for (int i = 15; i >= 8; --i) hi = (hi << 8) | a[i];
    AddF(&out, "%" PRIx64 " %" PRIx64 "\n", lo, hi);
  }
  return out;
}

bool ParseSendmailFile(const std::string& text, int64_t* last_mail, AddressList* list) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line)) return false;
  long long t = 0;
  // A first line that does not start with a number, or a time of 0 or below, rejects the text
  // before either output is written.
  if (std::sscanf(line.c_str(), "%lld", &t) != 1 || t <= 0) return false;
  *last_mail = t;
  // The list is zeroed first, and reading stops at the first line without two hex numbers or after
  // twelve lines, so every address not read stays zero.
  list->fill(Ipv6Bytes{});
  for (int k = 0; k < kAddressListSize && std::getline(in, line); ++k) {
    unsigned long long lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%llx %llx", &lo, &hi) != 2) break;
    for (int i = 0; i < 8; ++i) {
      (*list)[k][i] = static_cast<uint8_t>(lo >> (8 * i));
      (*list)[k][8 + i] = static_cast<uint8_t>(hi >> (8 * i));
    }
  }
  return true;
}

}  // namespace orvel::services
