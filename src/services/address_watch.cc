#include "services/address_watch.h"

#include <algorithm>
#include <cstring>

namespace orvel::services {
namespace {

constexpr int kProbeEvery = 10;
constexpr size_t kMinCommand = 3;

Ipv6Bytes BytesOf(const platform::NetAddress& a) {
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

void CopyList(const std::vector<platform::NetAddress>& local, AddressList* list) {
  list->fill(Ipv6Bytes{});
  for (size_t i = 0; i < local.size() && i < list->size(); ++i) (*list)[i] = BytesOf(local[i]);
}

}  // namespace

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

bool AddressWatch::Watch(bool refresh, bool anti_dhcp,
                         const std::vector<platform::NetAddress>& local, const ProbeSource& probe,
                         int64_t now) {
  if (anti_dhcp && !refresh) {
    const int turn = probe_counter_;
    probe_counter_ = (probe_counter_ + 1) % kProbeEvery;
    if (turn == 0 && probe) {
      platform::NetAddress source;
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
  if (local.empty()) return false;
  if (refresh) {
    CopyList(local, &list_);
    return false;
  }
  const bool empty = ListEmpty(list_);
  for (const platform::NetAddress& a : local) {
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
                                           const std::vector<platform::NetAddress>& local,
                                           int64_t now, bool* no_public) {
  *no_public = false;
  if (s.ddns_cmdline.size() < kMinCommand || local.empty()) return std::string();
  bool given_still_local = false;
  for (const platform::NetAddress& a : local) given_still_local |= BytesOf(a) == ddns_address_;
  if (ddns_started_ != 0 && now - ddns_started_ < int64_t{s.ddns_hournum} * 3600 &&
      given_still_local) {
    return std::string();
  }
  for (const platform::NetAddress& a : local) {
    if (!IsPublicIpv6(BytesOf(a))) continue;
    ddns_started_ = now;
    ddns_address_ = BytesOf(a);
    return FillDdnsCommand(s.ddns_cmdline, a.ToText());
  }
  *no_public = true;
  return std::string();
}

}  // namespace orvel::services
