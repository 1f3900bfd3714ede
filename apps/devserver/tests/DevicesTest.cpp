// Unregistering a device: with the account's token as any call, and without one only when the
// installation identifier, the push token and the application key all name one device.
#include "DevServerTestSupport.h"

namespace devserver::testing {
namespace {

// Sends unregister requests through the `call` helper and checks both the answer and which devices
// are left. Each test registers devices under one or both accounts made in `SetUp`, issues a
// DELETE with or without a token, then probes with `takeDevice`. That probe is itself a DELETE
// with the owner's token, so it uses up the device it finds and gives a meaningful answer once per
// registration.
class DevicesTest : public DevServerTest {
 protected:
  void SetUp() override {
    DevServerTest::SetUp();
    ann_ = signup("ann");
    bob_ = signup("bob");
  }

  void registerDevice(const Account& who, const char* udid, const char* pushToken) {
    // The application key is the same for every device, so a query matches only with
    // `application_key=K`; devices differ by owner, `udid` and push token.
    json::object device{{"name", "Mac"},
                        {"udid", udid},
                        {"push_token", pushToken},
                        {"application_key", "K"},
                        {"platform", "osx"}};
    Answer a = call("POST", "//me/devices", device, who.token);
    EXPECT_TRUE(a.status == 201 || a.status == 200) << a.raw;
  }

  // Whether `who` still has a device `udid`; it is gone afterwards either way.
  bool takeDevice(const Account& who, const char* udid) {
    Answer a = call("DELETE", std::string("//me/devices?udid=") + udid, {}, who.token);
    // Only 404 counts as "no such device"; another status, such as 401 for a bad token, fails the
    // test instead of passing for an absent device.
    EXPECT_TRUE(a.status == 200 || a.status == 404) << a.raw;
    return a.status == 200;
  }

  Account ann_, bob_;
};

TEST_F(DevicesTest, WithoutATokenOnlyAllThreePartsOfOneDeviceUnregisterIt) {
  enum class Token { None, Valid, Invalid };
  struct Case {
    Token token;
    const char* query;
    int status;
    // Whether ann's device U-1 must be gone after the request.
    bool removed;
  };
  const Case cases[] = {
      // The engine's form: all three parts of the registered device.
      {Token::None, "udid=U-1&push_token=abc&application_key=K", 200, true},
      {Token::None, "application_key=K&push_token=abc&udid=U-1", 200, true},
      {Token::None, "udid=U-1", 401, false},
      {Token::None, "push_token=abc&application_key=K", 401, false},
      {Token::None, "udid=U-1&push_token=abc", 401, false},
      {Token::None, "udid=U-2&push_token=abc&application_key=K", 401, false},
      {Token::None, "udid=U-1&push_token=abd&application_key=K", 401, false},
      {Token::None, "udid=U-1&push_token=abc&application_key=WRONG", 401, false},
      {Token::None, "udid=U-1&push_token=&application_key=K", 401, false},
      // A token that is sent must be valid, whatever the parts prove.
      {Token::Invalid, "udid=U-1&push_token=abc&application_key=K", 401, false},
      // With the account's token nothing changed.
      {Token::Valid, "udid=U-1&push_token=abc&application_key=K", 200, true},
      {Token::Valid, "udid=U-1", 200, true},
      {Token::Valid, "push_token=abc&application_key=K", 200, true},
      {Token::Valid, "push_token=abc&application_key=WRONG", 404, false},
      {Token::Valid, "udid=U-2", 404, false},
      {Token::Valid, "", 422, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " token " + std::to_string(static_cast<int>(c.token)));
    // Registered anew each round, because either the request under test or the closing probe has
    // removed it by then.
    registerDevice(ann_, "U-1", "abc");
    std::string token = c.token == Token::Valid     ? ann_.token
                        : c.token == Token::Invalid ? std::string("not-a-token")
                                                    : std::string();
    Answer a = call("DELETE", std::string("//me/devices?") + c.query, {}, token);
    EXPECT_EQ(a.status, c.status) << a.raw;
    if (a.status == 401) {
      EXPECT_EQ(a.errorType(), "unauthorized");
    }
    // The probe is true while the device remains, hence the negation: for `udid=U-1` without a
    // token, `removed` is false and the probe must still find U-1.
    EXPECT_EQ(takeDevice(ann_, "U-1"), !c.removed);
  }
}

TEST_F(DevicesTest, WithoutATokenOnlyTheMatchingDeviceGoes) {
  registerDevice(ann_, "U-1", "abc");
  registerDevice(ann_, "U-2", "def");
  // Shares its `udid` and application key with ann's first device, so only the push token keeps it
  // from matching.
  registerDevice(bob_, "U-1", "xyz");
  EXPECT_EQ(call("DELETE", "//me/devices?udid=U-1&push_token=abc&application_key=K").status, 200);
  EXPECT_FALSE(takeDevice(ann_, "U-1"));
  EXPECT_TRUE(takeDevice(ann_, "U-2"));
  EXPECT_TRUE(takeDevice(bob_, "U-1"));
}

TEST_F(DevicesTest, AnUnregisteredDeviceCannotBeUnregisteredAgainWithoutAToken) {
  registerDevice(ann_, "U-1", "abc");
  const std::string query = "//me/devices?udid=U-1&push_token=abc&application_key=K";
  EXPECT_EQ(call("DELETE", query).status, 200);
  // The first call removed the only match, so the same three parts now prove nothing and get 401,
  // not 404.
  Answer again = call("DELETE", query);
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(again.errorType(), "unauthorized");
}

}  // namespace
}  // namespace devserver::testing
