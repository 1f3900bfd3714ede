// The account's profile changed on one computer: the service and the account's other
// computers see the new name, address, password and picture; a wrong current password
// changes nothing.
#include <fstream>
#include <iterator>

#include "AccountE2ESupport.h"

namespace e2e {
namespace {

// The login checks cross the old and new values, so each pair must differ or a refusal would prove
// nothing.
constexpr const char* kEmail = "profile@example.com";
constexpr const char* kNewEmail = "profile.new@example.com";
constexpr const char* kOldPassword = "profile-old-password";
constexpr const char* kNewPassword = "profile-new-password";

// The smallest PNG picture: one transparent pixel.
constexpr unsigned char kOnePixelPNGBytes[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0x60, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00, 0x01, 0x7a, 0x5e, 0xab, 0x3f,
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
// Built from the array's two ends because the ninth byte is zero: a string made from a plain char
// pointer would stop after 8 bytes.
const std::string kOnePixelPNG(std::begin(kOnePixelPNGBytes), std::end(kOnePixelPNGBytes));

class ProfileTest : public AccountE2ETest {
 protected:
  // Asks the service directly, past any device, and hands back the bare status so that a test can
  // expect a refusal as well as a 200.
  int loginStatus(const std::string& email, const std::string& password) {
    return client_
        ->call("POST", "login", "", json::object{{"email", email}, {"password", password}})
        .status;
  }
};

TEST_F(ProfileTest, ANewNameAddressPasswordAndPictureReachTheService) {
  AccountDevice d = device("main");
  d.signUp(kEmail, "Old Name", kOldPassword);

  d.ok({"profile", "name", "New Name"});
  // Confirmed with the old password, so this has to run before the password change below.
  d.ok({"profile", "email", kNewEmail, "--password-stdin"}, std::string(kOldPassword) + "\n");
  // Two lines go in: the current password first, then the new one.
  d.ok({"profile", "password", "--password-stdin"},
       std::string(kOldPassword) + "\n" + kNewPassword + "\n");
  const std::filesystem::path picture = root_ / "me.png";
  {
    // Binary mode keeps the 0x0a bytes as they are on every platform. The inner block closes the
    // stream, so the whole picture is on disk before the command reads it.
    std::ofstream out(picture, std::ios::binary);
    out << kOnePixelPNG;
  }
  d.ok({"profile", "avatar", picture.string()});

  auto user = d.status().at("user");
  EXPECT_EQ(member(user, "name"), "New Name");
  EXPECT_EQ(member(user, "email"), kNewEmail);
  // The session that changed the password goes on.
  EXPECT_EQ(member(user, "logged_in"), "true");
  d.sync();

  EXPECT_NE(loginStatus(kEmail, kOldPassword), 200);
  // The new address with the old password isolates the password change; the line above would also
  // be refused if only the address had changed.
  EXPECT_NE(loginStatus(kNewEmail, kOldPassword), 200);
  const std::string token = serviceToken(kNewEmail, kNewPassword);
  auto me = client_->call("GET", "me", token);
  EXPECT_EQ(member(me.body, "name"), "New Name");
  // A plain HTTP client gives the body as raw bytes, to be compared with the uploaded picture.
  httplib::Client raw("127.0.0.1", port_);
  auto avatar = raw.Get("/me/avatar", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(avatar);
  EXPECT_EQ(avatar->status, 200);
  EXPECT_EQ(avatar->body, kOnePixelPNG);

  AccountDevice other = device("other");
  other.logIn(kNewEmail, kNewPassword);
  auto there = other.status().at("user");
  EXPECT_EQ(member(there, "name"), "New Name");
  EXPECT_EQ(member(there, "email"), kNewEmail);
}

TEST_F(ProfileTest, AWrongCurrentPasswordChangesNothing) {
  AccountDevice d = device("main");
  d.signUp(kEmail, "Name", kOldPassword);
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string input;
  };
  // Only the first input line, the current password, is wrong; the new address and new password
  // are the ones the test above changes to successfully.
  const Case cases[] = {
      {"the address", {"profile", "email", kNewEmail, "--password-stdin"}, "not-it\n"},
      {"the password",
       {"profile", "password", "--password-stdin"},
       std::string("not-it\n") + kNewPassword + "\n"},
  };
  // The cases share one device and account, so each must leave the address and session intact for
  // the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto refused = d.quillo(c.arguments, c.input);
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    EXPECT_NE(refused.err, "");
    auto user = d.status().at("user");
    EXPECT_EQ(member(user, "email"), kEmail);
    EXPECT_EQ(member(user, "logged_in"), "true");
  }
  // Only the original pair may log in. Each refused pair swaps one half, so a change applied
  // despite the error would show.
  EXPECT_EQ(loginStatus(kEmail, kOldPassword), 200);
  EXPECT_NE(loginStatus(kEmail, kNewPassword), 200);
  EXPECT_NE(loginStatus(kNewEmail, kOldPassword), 200);
  // What is not a PNG picture is not sent.
  const std::filesystem::path text = root_ / "note.txt";
  {
    std::ofstream out(text);
    out << "no picture";
  }
  // Sign-up and the cases above already made calls, so the count is compared with this one, not
  // with zero.
  const size_t callsBefore = proxy_->calls().size();
  auto notPicture = d.quillo({"profile", "avatar", text.string()});
  EXPECT_EQ(notPicture.exitCode, 2) << notPicture.err;
  EXPECT_EQ(proxy_->calls().size(), callsBefore);
}

}  // namespace
}  // namespace e2e
