/*
 * Tracks the host's IPv6 addresses to notice a new public one, decide when a DDNS command is due,
 * and pick the address the server reports. AddressWatch keeps a snapshot list, the announced
 * address, a probe counter, a stored probe result and the last DDNS time and address. All of this
 * state is read and written under lock_, held for each public method's whole body. Probing goes
 * through a caller-supplied ProbeSource such as ProbeInternetSource.
 */
#include "services/address_watch.h"

#include <algorithm>
#include <cstring>

#include "platform/net_interfaces.h"

namespace orvel::services {
namespace {

constexpr int kProbeEvery = 10;
constexpr size_t kMinCommand = 3;

Ipv6Bytes BytesOf(const platform::Endpoint& a) {
  Ipv6Bytes b{};
  std::memcpy(b.data(), a.bytes, 16);
  return b;
}

bool ListEmpty(const AddressList& list) {
  return std::all_of(list.begin(), list.end(), [](const Ipv6Bytes& b) { return b == Ipv6Bytes{}; });
}

bool InList(const AddressList& list, const Ipv6Bytes& b) {
  return std::find(list.begin(), list.end(), b) != list.end();
}

// The list is zeroed first so entries left from a longer earlier list do not remain; local
// addresses beyond the list's capacity are dropped.
void CopyList(const std::vector<platform::Endpoint>& local, AddressList* list) {
  list->fill(Ipv6Bytes{});
  for (size_t i = 0; i < local.size() && i < list->size(); ++i) (*list)[i] = BytesOf(local[i]);
}

bool IsLocal(const std::vector<platform::Endpoint>& local, const Ipv6Bytes& b) {
  for (const platform::Endpoint& a : local) {
    if (a.family == 6 && BytesOf(a) == b) return true;
  }
  return false;
}

bool In2001or2002(const Ipv6Bytes& b) { return b[0] == 0x20 && (b[1] == 0x01 || b[1] == 0x02); }

platform::Endpoint AddressOf(const Ipv6Bytes& b) {
  platform::Endpoint a;
  a.family = 6;
  std::memcpy(a.bytes, b.data(), 16);
  return a;
}

}  // namespace

// Fills source with the address the platform would pick to reach a fixed global IPv6 target; the
// result is the platform call's own.
bool ProbeInternetSource(platform::Endpoint* source) {
  // Any globally routed address works; nothing is sent to it.
  static const uint8_t kTarget[16] = {0x24, 0x00, 0xcb, 0x00, 0x20, 0x48, 0x00, 0x01,
                                      0,    0,    0,    0,    0x68, 0x10, 0xc4, 0x01};
  platform::Endpoint target;
  target.family = 6;
  std::memcpy(target.bytes, kTarget, 16);
  return platform::SourceAddressFor(target, source);
}

// Replaces every non-overlapping "?ipv6?" from left to right: "update ?ipv6?" with address A gives
// "update A", and a command without the mark comes back unchanged.
std::string FillDdnsCommand(const std::string& command, const std::string& address) {
  static const std::string kMark = "?ipv6?";
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = command.find(kMark, at)) != std::string::npos; at = hit + kMark.size()) {
    out.append(command, at, hit - at);
    out += address;
  }
  out.append(command, at, std::string::npos);
  return out;
}

bool AddressWatch::Watch(bool refresh, bool anti_dhcp, const std::vector<platform::Endpoint>& local,
                         const ProbeSource& probe, int64_t now) {
  std::lock_guard<std::mutex> hold(lock_);
  // The counter reads 0 on calls 1, 11, 21 and so on. On such a turn, with a probe set, the result
  // comes from the probe alone and the local list is not examined.
  if (anti_dhcp && !refresh) {
    const int turn = probe_counter_;
    probe_counter_ = (probe_counter_ + 1) % kProbeEvery;
    if (turn == 0 && probe) {
      platform::Endpoint source;
      if (probe(&source) && source.family == 6) {
        const Ipv6Bytes b = BytesOf(source);
        if (IsPublicIpv6(b) && b != announced_) {
          announced_ = b;
          last_change_ = now;
          return true;
        }
      }
      return false;
    }
  }
  // An empty local list leaves the snapshot untouched, even on refresh, where only the snapshot is
  // retaken and no change is ever reported.
  if (local.empty()) return false;
  if (refresh) {
    CopyList(local, &list_);
    return false;
  }
  // Against an all-zero snapshot any public address counts as new; otherwise the first public
  // address missing from the snapshot is announced and the snapshot retaken.
  const bool empty = ListEmpty(list_);
  for (const platform::Endpoint& a : local) {
    const Ipv6Bytes b = BytesOf(a);
    if (!IsPublicIpv6(b)) continue;
    if (empty || !InList(list_, b)) {
      announced_ = b;
      CopyList(local, &list_);
      last_change_ = now;
      return true;
    }
  }
  return false;
}

std::string AddressWatch::DdnsCommandIfDue(const Settings& s,
                                           const std::vector<platform::Endpoint>& local,
                                           int64_t now, bool* no_public) {
  std::lock_guard<std::mutex> hold(lock_);
  *no_public = false;
  // A command under three characters counts as none.
  if (s.ddns_cmdline.size() < kMinCommand || local.empty()) return std::string();
  bool given_still_local = false;
  for (const platform::Endpoint& a : local) given_still_local |= BytesOf(a) == ddns_address_;
  // A command is held back while the last one is younger than ddns_hournum hours and its address
  // is still local; ddns_hournum 2 means 7200 seconds. A ddns_started_ of 0 means none was given
  // yet.
  if (ddns_started_ != 0 && now - ddns_started_ < int64_t{s.ddns_hournum} * 3600 &&
      given_still_local) {
    return std::string();
  }
  for (const platform::Endpoint& a : local) {
    if (!IsPublicIpv6(BytesOf(a))) continue;
    ddns_started_ = now;
    ddns_address_ = BytesOf(a);
    return FillDdnsCommand(s.ddns_cmdline, a.ToText());
  }
  *no_public = true;
  // With no public local address, the caller learns it through no_public, and the timer and
  // address stay as they were.
  return std::string();
}

std::string AddressWatch::ReportAddress(bool anti_dhcp,
                                        const std::vector<platform::Endpoint>& local,
                                        const ProbeSource& probe) {
  std::lock_guard<std::mutex> hold(lock_);
  static const Ipv6Bytes kNone{};
  // Without anti_dhcp, a stored probe address starting with bytes 0x20 0x01 or 0x20 0x02 is
  // dropped.
  if (!anti_dhcp && In2001or2002(probe_store_)) probe_store_ = kNone;
  std::string text;
  // A stored probe result is used once, only while it is still a local address, then cleared.
  if (probe_store_ != kNone && IsLocal(local, probe_store_)) {
    text = AddressOf(probe_store_).ToText();
    probe_store_ = kNone;
  } else {
    std::vector<platform::Endpoint> public6;
    for (const platform::Endpoint& a : local) {
      if (a.family == 6 && IsPublicIpv6(BytesOf(a))) public6.push_back(a);
    }
    const platform::Endpoint* chosen = ChooseAnnounced(public6);
    // "0" stands for no public address, and its length under 3 triggers the probe below.
    text = chosen != nullptr ? chosen->ToText() : std::string("0");
  }
  // A public probe result replaces the text and is stored for the next call.
  if ((anti_dhcp || text.size() < 3) && probe) {
    platform::Endpoint source;
    if (probe(&source) && source.family == 6 && IsPublicIpv6(BytesOf(source))) {
      probe_store_ = BytesOf(source);
      text = source.ToText();
    }
  }
  return text;
}

// Restores a saved snapshot; with anti_dhcp its first public entry also becomes the announced
// address.
void AddressWatch::Seed(const AddressList& list, bool anti_dhcp) {
  std::lock_guard<std::mutex> hold(lock_);
  list_ = list;
  if (!anti_dhcp) return;
  for (const Ipv6Bytes& b : list) {
    if (IsPublicIpv6(b)) {
      announced_ = b;
      break;
    }
  }
}

void AddressWatch::ClearAnnounced() {
  std::lock_guard<std::mutex> hold(lock_);
  announced_ = Ipv6Bytes{};
}

int64_t AddressWatch::last_change() const {
  std::lock_guard<std::mutex> hold(lock_);
  return last_change_;
}

AddressList AddressWatch::list() const {
  std::lock_guard<std::mutex> hold(lock_);
  return list_;
}

Ipv6Bytes AddressWatch::announced() const {
  std::lock_guard<std::mutex> hold(lock_);
  return announced_;
}

Ipv6Bytes AddressWatch::probe_store() const {
  std::lock_guard<std::mutex> hold(lock_);
  return probe_store_;
}

}  // namespace orvel::services
