// The session token and a service's access token never reach the store file, its WAL or any
// other file in the clear: the store keeps a handle, the credential store the secret.
#include <fstream>
#include <iterator>

#include "../store/FHStoreTestSupport.h"
#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHService.h"
#include "fhapi/FHUser.h"
#include "model/FHSecrets.h"
#include "platform/FHCredentialStore.h"

namespace {

// Follows two secrets from the record setters through saves, a reopen, clearing and a reset, and
// searches the test's files for their plain text. A record can be read in two ways: authToken()
// gives the secret, while valueForKey("authToken") shows what the slot itself holds. Tests that
// expect a secret to be gone note the handle first and then ask the credential store for it. The
// tokens are long and distinctive, so a byte search will not match by accident.
constexpr const char* kToken = "tok-4f1d9b2e-session-secret";
constexpr const char* kAccess = "fb-access-77a0c3-secret";

class FHSecretAttributesTest : public FHStoreTest {
 protected:
  void SetUp() override {
    FHStoreTest::SetUp();
    // No session bus: the sealed file keeps the secrets (the credential store's own tests
    // cover a Secret Service).
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // Every file under the test's root whose bytes hold `text`.
  std::vector<std::string> filesHolding(const std::string& text) {
    std::vector<std::string> out;
    for (auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), {});
      // Finds the text only as one unbroken run of bytes; an encoded or split copy would not
      // match.
      if (bytes.find(text) != std::string::npos) out.push_back(entry.path().string());
    }
    return out;
  }
};

TEST_F(FHSecretAttributesTest, TokensLiveOutsideTheStoreAndReadBackAfterAReopen) {
  {
    // The inner scope releases the records, context and store before the files are searched and
    // the store is opened again.
    auto store = openStore();
    auto context = contextOn(store);
    auto me = FHUser::insertInManagedObjectContext(context.get());
    me->setIsMe(true);
    me->setRemoteID(std::string("U1"));
    me->setAuthToken(std::string(kToken));
    auto service = FHService::insertInManagedObjectContext(context.get());
    service->setAccessToken(std::string(kAccess));
    service->setOwner(me);
    EXPECT_EQ(me->authToken(), kToken);
    ASSERT_FALSE(context->save());
    // A second token replaces the first under the same handle.
    me->setAuthToken(std::string(kToken) + "-2");
    ASSERT_FALSE(context->save());
  }
  // The first token is a prefix of the second, so this single search covers both.
  EXPECT_TRUE(filesHolding(kToken).empty());
  EXPECT_TRUE(filesHolding(kAccess).empty());
  ASSERT_TRUE(std::filesystem::exists(root_ / "store.sqlite-wal"))
      << "the WAL must be part of what was searched";

  auto store = openStore();
  auto context = contextOn(store);
  auto me = FHUser::meUserInManagedObjectContext(context.get());
  ASSERT_TRUE(me);
  // The new context starts from the stored handle and must arrive at the second token, not the
  // first.
  EXPECT_EQ(me->authToken(), std::string(kToken) + "-2");
  EXPECT_TRUE(me->isLoggedIn());
  auto services = fetch(*context, "Service");
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<FHService>(services[0])->accessToken(), kAccess);
}

TEST_F(FHSecretAttributesTest, ClearingATokenForgetsTheSecret) {
  auto store = openStore();
  auto context = contextOn(store);
  auto me = FHUser::insertInManagedObjectContext(context.get());
  me->setAuthToken(std::string(kToken));
  // The handle has to be read before clearing, because afterwards the record no longer leads to
  // the credential entry.
  auto handle = me->valueForKey("authToken").stringValue();
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->find(kToken), std::string::npos) << "the slot holds a handle only";
  me->setAuthToken(std::nullopt);
  EXPECT_FALSE(me->authToken());
  EXPECT_FALSE(me->isLoggedIn());
  // No save comes in between: clearing the token removes the secret at once.
  EXPECT_FALSE(FHCredentialStoreOfApplicationFolder()->secretForKey(*handle));
}

TEST_F(FHSecretAttributesTest, AResetOfTheStoreRemovesTheSecrets) {
  auto& owner = FHCoreDataContext::shared();
  // The shared owner is not created by this fixture, so it is reset first to start from an empty
  // store.
  owner.reset();
  auto* context = owner.managedObjectContext();
  ASSERT_TRUE(context);
  auto me = FHUser::insertInManagedObjectContext(context);
  me->setIsMe(true);
  me->setAuthToken(std::string(kToken));
  auto handle = me->valueForKey("authToken").stringValue();
  ASSERT_TRUE(handle);
  // Saving first makes this the removal of a secret whose handle is already stored.
  owner.saveChanges();
  owner.reset();
  EXPECT_FALSE(FHCredentialStoreOfApplicationFolder()->secretForKey(*handle));
  // The context is asked for again, as the pointer taken before the reset must not be used any
  // more.
  EXPECT_FALSE(FHUser::meUserInManagedObjectContext(owner.managedObjectContext()));
  EXPECT_TRUE(filesHolding(kToken).empty());
}

TEST_F(FHSecretAttributesTest, ATokenStoredInTheClearByAnOlderEngineStillReads) {
  auto store = openStore();
  auto context = contextOn(store);
  auto me = FHUser::insertInManagedObjectContext(context.get());
  // Writing by key bypasses setAuthToken and puts the plain text straight into the slot.
  me->setValueForKey(FHValue("legacy-token"), "authToken");
  // Slot content that is not a handle is returned as the token itself.
  EXPECT_EQ(me->authToken(), "legacy-token");
  me->setAuthToken(std::string("new-token"));
  EXPECT_EQ(me->authToken(), "new-token");
  // The next regular write replaces the plain text, so the slot no longer contains the token.
  EXPECT_EQ(me->valueForKey("authToken").stringValue()->find("new-token"), std::string::npos);
}

}  // namespace
