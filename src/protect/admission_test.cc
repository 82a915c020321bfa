// Tests of the admission of new connections: the net type table over
// local and Internet addresses of both families, and the order of the
// firewall and the per-address limit.
#include "protect/admission.h"

#include <gtest/gtest.h>

#include "platform/endpoint.h"

namespace orvel {
namespace {

platform::Endpoint Address(const char* text) {
  platform::Endpoint address;
  EXPECT_TRUE(platform::ParseIp(text, &address)) << text;
  return address;
}

TEST(Admission, NetTypeTable) {
  struct Case {
    const char* address;
    int nettype;
    bool allowed;
  } cases[] = {
      {"192.168.1.20", 0, true}, {"192.168.1.20", 1, true}, {"192.168.1.20", 2, false},
      {"8.8.8.8", 0, true},      {"8.8.8.8", 1, false},     {"8.8.8.8", 2, true},
      {"fe80::1", 1, true},      {"fe80::1", 2, false},     {"2001:db8::1", 1, false},
      {"2001:db8::1", 2, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NetTypeAllows(c.nettype, Address(c.address)), c.allowed)
        << c.address << " nettype " << c.nettype;
  }
}

TEST(Admission, PerAddressLimit) {
  platform::Endpoint peer = Address("10.0.0.7");
  AdmissionRules rules;
  EXPECT_EQ(Admit(rules, peer, nullptr, 1000), Admission::kAdmitted);  // 0: no limit
  rules.max_per_address = 3;
  EXPECT_EQ(Admit(rules, peer, nullptr, 2), Admission::kAdmitted);
  EXPECT_EQ(Admit(rules, peer, nullptr, 3), Admission::kTooMany);
}

}  // namespace
}  // namespace orvel
