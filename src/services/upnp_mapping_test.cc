/*
 * Runs QTUpnp against FakeUpnpGateway, with a fresh fake and mapping object per case. Each test
 * checks what a mapping leaves behind: its status text, last_result, the exact order of the calls
 * the fake recorded, and the fake's table. Case tables cover success, the failure of each router
 * step and the parameters refused before any addition. The last test counts delete calls to tell
 * the destructor's removal apart from Forget, which asks the router nothing.
 */
#include "services/upnp_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/upnp_gateway_fake.h"

namespace orvel::services {
namespace {

// What every user does before Map(): the passive port 5000 of a session
// whose control connection came in on 192.168.77.2.
void PrepareLikeAUser(QTUpnp* upnp, const std::string& description = "Orvl_Map4_5000") {
  upnp->Remove();
  upnp->SetPorts(5000, 5000);
  upnp->SetDescription(description);
  upnp->SetProtocol("TCP");
  upnp->SetInternalClient("192.168.77.2");
}

void ExpectReset(const QTUpnp& upnp) {
  EXPECT_FALSE(upnp.mapped());
  EXPECT_EQ(upnp.internal_port(), 0u);
  EXPECT_EQ(upnp.external_port(), 0u);
  EXPECT_TRUE(upnp.external_address().IsAny());
  EXPECT_EQ(upnp.external_address_text(), "");
  EXPECT_EQ(upnp.internal_client(), "");
  EXPECT_EQ(upnp.description(), "P2P");
  EXPECT_EQ(upnp.protocol(), "TCP");
}

TEST(QTUpnpTest, StartsReadyWithItsDefaults) {
  FakeUpnpGateway gateway;
  QTUpnp upnp(&gateway);
  EXPECT_TRUE(upnp.ready());
  EXPECT_FALSE(upnp.mapped());
  EXPECT_EQ(upnp.internal_client(), "0.0.0.0");
  EXPECT_EQ(upnp.description(), "P2P");
  EXPECT_EQ(upnp.protocol(), "TCP");
  EXPECT_EQ(upnp.internal_port(), 0u);
}

// The fake's record of PrepareLikeAUser's addition, in the form "add external->client:internal
// description protocol".
const char kAdd[] = "add 5000->192.168.77.2:5000 Orvl_Map4_5000 TCP";

TEST(QTUpnpTest, EachOutcomeOfAMappingLeavesItsStatusResultAndRouterState) {
  struct Case {
    const char* name;
    bool router;
    int add_result;
    int external_result;
    const char* external;
    bool mapped;
    const char* status;
    int32_t result;
    std::vector<std::string> calls;
  };
  // A successful Map records "find" twice because ReadExternalAddress calls FindRouter again. In
  // the address cases, last_result ends at 0 even for the 501 refusal: Remove's delete succeeds
  // and its result overwrites the one from ExternalAddress.
  const Case cases[] = {
      // The status keeps the text of the last step on success.
      {"mapped", true, 0, 0, "203.0.113.9", true, kUpnpAddMap, 0,
       {"find", kAdd, "find", "external"}},
      {"no router", false, 0, 0, "", false, kUpnpNoCollection, kUpnpResultFail, {"find"}},
      {"refused", true, 718, 0, "", false, kUpnpAddFailed, 718, {"find", kAdd}},
      // Taken, but no usable public address: removed again.
      {"address 0.0.0.0", true, 0, 0, "0.0.0.0", false, kUpnpNoExternalAddress, 0,
       {"find", kAdd, "find", "external", "delete 5000 TCP"}},
      {"address refused", true, 0, 501, "", false, kUpnpNoExternalAddress, 0,
       {"find", kAdd, "find", "external", "delete 5000 TCP"}},
      {"address garbage", true, 0, 0, "203.0.113", false, kUpnpNoExternalAddress, 0,
       {"find", kAdd, "find", "external", "delete 5000 TCP"}},
      {"address of another family", true, 0, 0, "2001:db8::1", false, kUpnpNoExternalAddress,
       0, {"find", kAdd, "find", "external", "delete 5000 TCP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUpnpGateway gateway;
    gateway.router = c.router;
    gateway.add_result = c.add_result;
    gateway.external_result = c.external_result;
    gateway.external = c.external;
    QTUpnp upnp(&gateway);
    PrepareLikeAUser(&upnp);
    EXPECT_EQ(upnp.Map(), c.mapped);
    EXPECT_EQ(upnp.status(), c.status);
    EXPECT_EQ(upnp.last_result(), c.result);
    EXPECT_EQ(gateway.calls(), c.calls);
    // The fake's table holds port 5000 only when the mapping stayed, so every failure after the
    // addition must have deleted it again.
    EXPECT_EQ(gateway.Holds(5000), c.mapped);
    if (c.mapped) {
      EXPECT_TRUE(upnp.mapped());
      EXPECT_EQ(upnp.external_address(),
                platform::IpAddress::FromIpv4(0xCB007109u));  // 203.0.113.9
      EXPECT_EQ(upnp.external_address_text(), "203.0.113.9");
      EXPECT_EQ(upnp.description(), "Orvl_Map4_5000");
    } else {
      // Each failing path ends in Remove, so the parameters are reset as well.
      ExpectReset(upnp);
    }
  }
}

TEST(QTUpnpTest, RemoveDeletesTheRouterPortAndMapAfterItNeedsTheParametersAgain) {
  FakeUpnpGateway gateway;
  QTUpnp upnp(&gateway);
  PrepareLikeAUser(&upnp);
  ASSERT_TRUE(upnp.Map());
  gateway.ClearCalls();
  upnp.Remove();
  EXPECT_EQ(gateway.calls(), std::vector<std::string>{"delete 5000 TCP"});
  EXPECT_FALSE(gateway.Holds(5000));
  ExpectReset(upnp);
  // Nothing is asked of the router now.
  gateway.ClearCalls();
  // Remove set both ports to 0, so the parameter check fails before FindRouter and the router sees
  // no call.
  EXPECT_FALSE(upnp.Map());
  EXPECT_EQ(upnp.status(), kUpnpBadParameters);
  EXPECT_EQ(upnp.last_result(), kUpnpResultBadParameters);
  EXPECT_TRUE(gateway.calls().empty());
  // A second removal has nothing to delete.
  upnp.Remove();
  EXPECT_TRUE(gateway.calls().empty());
}

TEST(QTUpnpTest, ParametersTheRouterCannotTakeAreRefusedBeforeAnyAddition) {
  struct Case {
    const char* name;
    uint32_t port;
    std::string client;
    std::string description;
    const char* status;
    int32_t result;
  };
  // The first three cases stop at the parameter check before any router call. The last three pass
  // it, reach FindRouter and then fail string verification. The protocol is never set here, so it
  // stays the default "TCP".
  const Case cases[] = {
      {"port 0", 0, "192.168.77.2", "Orvl_Map4_0", kUpnpBadParameters, kUpnpResultBadParameters},
      {"port above 16 bits", 70000, "192.168.77.2", "Orvl_Map4_70000", kUpnpBadParameters,
       kUpnpResultBadParameters},
      {"no internal client", 5000, "", "Orvl_Map4_5000", kUpnpBadParameters,
       kUpnpResultBadParameters},
      {"empty description", 5000, "192.168.77.2", "", kUpnpVerifyFailed, kUpnpResultOutOfMemory},
      {"description not UTF-8", 5000, "192.168.77.2", "Orvl\xff", kUpnpVerifyFailed,
       kUpnpResultOutOfMemory},
      {"description of 1000 characters", 5000, "192.168.77.2", std::string(1000, 'd'),
       kUpnpVerifyFailed, kUpnpResultOutOfMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUpnpGateway gateway;
    QTUpnp upnp(&gateway);
    upnp.SetPorts(c.port, c.port);
    upnp.SetDescription(c.description);
    upnp.SetInternalClient(c.client);
    EXPECT_FALSE(upnp.Map());
    EXPECT_EQ(upnp.status(), c.status);
    EXPECT_EQ(upnp.last_result(), c.result);
    // rfind("add", 0) is 0 only when the call starts with "add", so this checks that no addition
    // was made while still allowing "find".
    for (const std::string& call : gateway.calls()) EXPECT_NE(call.rfind("add", 0), 0u) << call;
    EXPECT_TRUE(gateway.table().empty());
  }
  // 999 characters (here two bytes each) still go.
  FakeUpnpGateway gateway;
  QTUpnp upnp(&gateway);
  std::string long_name;
  // This gives 1998 bytes but 999 characters. ForRouter counts only bytes that are not
  // continuation bytes, so it hits the limit exactly, while the 1000 one-byte 'd' case above is
  // one over.
  for (int i = 0; i < 999; ++i) long_name += "\xc3\xa9";
  PrepareLikeAUser(&upnp, long_name);
  EXPECT_TRUE(upnp.Map());
}

TEST(QTUpnpTest, TheEndOfTheObjectRemovesItsMappingAndForgetAsksNothing) {
  FakeUpnpGateway gateway;
  {
    QTUpnp upnp(&gateway);
    PrepareLikeAUser(&upnp);
    ASSERT_TRUE(upnp.Map());
  }
  // The destructor's Remove deleted the mapping, once.
  EXPECT_FALSE(gateway.Holds(5000));
  EXPECT_EQ(gateway.CountCalls("delete 5000 TCP"), 1u);

  QTUpnp upnp(&gateway);
  PrepareLikeAUser(&upnp);
  ASSERT_TRUE(upnp.Map());
  // Forget drops the state without a delete, so the router keeps port 5000. The destructor at the
  // end of the test then has nothing mapped to remove.
  upnp.Forget();
  ExpectReset(upnp);
  EXPECT_TRUE(gateway.Holds(5000));
  EXPECT_EQ(gateway.CountCalls("delete 5000 TCP"), 1u);
}

}  // namespace
}  // namespace orvel::services
