// The user's picture: downloads from servers on 127.0.0.1 (what each kind of answer leaves
// behind, where the request goes and what it carries, when a load downloads at all) and the
// avatar change through the upload hook.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>
#include <string>

#include "fhapi/FHAppConfig.h"
#include "model/people/FHPeopleTestSupport.h"
#include "platform/FHImageCodec.h"
#include "platform/network/FHTestServers.h"

namespace {

// A `width` x `height` picture of one colour as gdk-pixbuf saves it ("png", "jpeg").
std::string savedImage(const char* type, int width, int height) {
  // No alpha channel and 8 bits per sample. The last byte of the fill colour is its alpha, which
  // has no effect on such a picture.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr));
  // The size is passed along because image bytes contain zeros, at which a plain C string would
  // end. The string is a copy, so the buffer, which belongs to the caller, can be freed right
  // after.
  std::string bytes(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

FHBytes bytesOf(const std::string& text) {
  return FHBytes(text.begin(), text.end());
}

bool isPNG(const std::optional<FHBytes>& data) {
  static const FHBytes kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Only the signature is compared, not whether the picture decodes; pngSize does that. The size
  // test comes first so that the comparison cannot run past short data, and a bare signature of 8
  // bytes does not count as a PNG.
  return data && data->size() > kSignature.size() &&
         std::equal(kSignature.begin(), kSignature.end(), data->begin());
}

// The size of the picture a PNG holds.
std::pair<int, int> pngSize(const FHBytes& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
  // Closing tells the loader that no more data follows, so the picture is complete when it is
  // asked for. The loader owns the pixbuf, which is why the size is read before the loader is
  // released. Data that does not decode gives 0 by 0.
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  std::pair<int, int> size =
      pixbuf ? std::make_pair(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf))
             : std::make_pair(0, 0);
  g_object_unref(loader);
  return size;
}

// Three bytes that no image codec produces, so finding them again proves that the stored data was
// not touched.
const FHBytes kOldPicture = {'o', 'l', 'd'};

class FHUserPictureTest : public FHPeopleTest {
 protected:
  void SetUp() override {
    FHPeopleTest::SetUp();
    // Both pictures have the same size, so one check of 40 by 30 serves the PNG and the converted
    // JPEG. They are made before the routes that send them.
    png_ = savedImage("png", 40, 30);
    jpeg_ = savedImage("jpeg", 40, 30);
    server_.server().Get("/pictures/picture.png",
                         [this](const httplib::Request&, httplib::Response& res) {
                           res.set_content(png_, "image/png");
                         });
    server_.server().Get("/pictures/picture.jpg",
                         [this](const httplib::Request&, httplib::Response& res) {
                           res.set_content(jpeg_, "image/jpeg");
                         });
    server_.server().Get(
        "/pictures/missing.png", [](const httplib::Request&, httplib::Response& res) {
          // The error page has a body, unlike the empty answer below. The two are expected to end
          // differently: this one deletes the picture record, the empty one only unlinks it.
          res.status = 404;
          res.set_content("<html><body><h1>Not Found</h1></body></html>", "text/html");
        });
    server_.server().Get("/pictures/empty.png",
                         [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    // The pattern also accepts slashes in the identifier, so u7/x?y still reaches this route. The
    // exact request target is checked by the test itself.
    server_.server().Get(R"(/(.+)/avatar)",
                         [this](const httplib::Request&, httplib::Response& res) {
                           res.set_content(png_, "image/png");
                         });
    // The server's port is known only once it runs, so its address is handed over through the
    // environment variable. Requests that go to the service then arrive here instead of at a real
    // host.
    FHAppConfig::setCurrentAPIEnvironment(FHAPIEnvironmentLocal);
    setenv("kFHAPIEnvironmentLocalURL", server_.url().c_str(), 1);
  }
  void TearDown() override {
    // The environment variable and the transport outlive the fixture, so both are cleared before
    // the next test. The transport may also hold references to locals of the test that has just
    // ended.
    unsetenv("kFHAPIEnvironmentLocalURL");
    FHUser::setAvatarTransport(nullptr, nullptr);
    FHPeopleTest::TearDown();
  }

  // A user whose picture (saved) holds kOldPicture from "old-url".
  std::shared_ptr<FHUser> userWithOldPicture(const std::string& avatarURL) {
    auto u = user("u7");
    u->setAvatar(avatarURL);
    auto picture = FHImage::insertInManagedObjectContext(context_.get());
    picture->setImageData(kOldPicture);
    picture->setImageURL(std::string("old-url"));
    picture->setSyncState(FHSyncStateSynced);
    u->setPicture(picture);
    // Saved, so that a later hasChanges reports only what the call under test left unsaved.
    save();
    return u;
  }

  std::string png_, jpeg_;
  // Declared after the strings, so it is destroyed before them: its handlers read png_ and jpeg_
  // through this.
  FHTestHTTPServer server_;
};

TEST_F(FHUserPictureTest, WhatEachAnswerLeavesBehind) {
  FHHostileServer resets(FHHostileServer::Mode::ResetsAtOnce);
  // Chunks of 64 KiB without a Content-Length: the client learns no size in advance, so the limit
  // can take effect only while the body is being read.
  FHStreamingServer endless(
      "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nTransfer-Encoding: chunked\r\n\r\n",
      [](size_t) { return FHStreamingServer::chunk(std::string(64 * 1024, 'x')); });
  // Replaced keeps the same image record with new data. Removed deletes the record along with the
  // link. Unlinked clears the link only, and the record stays with its old bytes.
  enum class Outcome { Replaced, Removed, Unlinked };
  struct Case {
    const char* name;
    std::string url;
    Outcome outcome;
  } cases[] = {
      {"a PNG", server_.url() + "/pictures/picture.png", Outcome::Replaced},
      {"a JPEG, stored as PNG", server_.url() + "/pictures/picture.jpg", Outcome::Replaced},
      {"an HTML error page", server_.url() + "/pictures/missing.png", Outcome::Removed},
      {"an empty body", server_.url() + "/pictures/empty.png", Outcome::Unlinked},
      {"no answer", resets.url() + "/picture.png", Outcome::Unlinked},
      {"a body without end", endless.url() + "/picture.png", Outcome::Unlinked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = userWithOldPicture(c.url);
    // Held here because the user no longer leads to the record once the link is cleared, and the
    // record is still examined afterwards.
    auto old = u->picture();
    u->updateUserImageFromURLWithDirectURL(true);
    save();
    switch (c.outcome) {
      case Outcome::Replaced:
        ASSERT_EQ(u->picture(), old);
        EXPECT_TRUE(isPNG(old->imageData()));
        EXPECT_EQ(pngSize(*old->imageData()), std::make_pair(40, 30));
        EXPECT_EQ(old->imageURL(), c.url);
        EXPECT_EQ(old->syncState(), FHSyncStateSynced);
        break;
      case Outcome::Removed:
        EXPECT_EQ(u->picture(), nullptr);
        EXPECT_EQ(old->managedObjectContext(), nullptr);
        EXPECT_EQ(count("Image"), 0u);
        break;
      case Outcome::Unlinked:
        EXPECT_EQ(u->picture(), nullptr);
        EXPECT_EQ(old->imageData(), kOldPicture);
        EXPECT_EQ(old->pictureOf(), nullptr);
        break;
    }
    // An unlinked image is not deleted with its user. All images go before the next row, as the
    // removed case expects a count of zero.
    for (auto& image : fetch(*context_, "Image")) context_->deleteObject(image);
    context_->deleteObject(u);
    save();
  }
  // A server that was never reached would also leave the picture unlinked, so the counters prove
  // that the requests really arrived.
  EXPECT_GE(resets.accepted(), 1);
  // The endless body was cut off near the limit rather than read on.
  EXPECT_GE(endless.bytesSent(), kFHMaximumPictureSize);
  // The server counts what it sent, not what the client read. The bound leaves room for data that
  // was still in socket buffers when the client stopped.
  EXPECT_LT(endless.bytesSent(), 3 * kFHMaximumPictureSize);
}

TEST_F(FHUserPictureTest, AUserWithoutAvatarOnlyLosesTheLink) {
  auto u = userWithOldPicture("unused");
  u->setAvatar(std::nullopt);
  auto old = u->picture();
  u->updateUserImageFromURLWithDirectURL(true);
  save();
  // Only the link goes: the image record is still counted, and no request is made because there is
  // no address to ask.
  EXPECT_EQ(u->picture(), nullptr);
  EXPECT_EQ(count("Image"), 1u);
  EXPECT_EQ(server_.receivedCount(), 0u);
}

TEST_F(FHUserPictureTest, AFirstPictureIsANewImageRecord) {
  auto u = user("u7");
  u->setAvatar(server_.url() + "/pictures/picture.jpg");
  u->updateUserImageFromURLWithDirectURL(true);
  auto picture = u->picture();
  ASSERT_TRUE(picture);
  EXPECT_TRUE(isPNG(picture->imageData()));
  EXPECT_EQ(picture->pictureOf(), u);
  EXPECT_EQ(picture->syncState(), FHSyncStateSynced);
  save();
  EXPECT_EQ(count("Image"), 1u);
}

// Where loading sends the request, and what it carries.
TEST_F(FHUserPictureTest, TheMeUserAsksTheServiceOthersTheAvatarItself) {
  struct Case {
    const char* name;
    bool me;
    const char* json;
    bool callDirectly;  // the download called with direct = NO instead of loading
    // For the me user the avatar address in the JSON is passed over and the service is asked for
    // size 512. Another user is loaded from the avatar address itself, or with size 128 when the
    // service is asked. The .invalid hosts never resolve, so a request sent there by mistake could
    // not succeed.
    std::string target;
    std::string authorization;
  } cases[] = {
      {"me with a token", true,
       R"({"id":"u1","token":"secret-token","avatar":"https://elsewhere.invalid/me.png"})", false,
       "/me/avatar?size=512", "Bearer secret-token"},
      {"someone else", false, R"({"id":"u7","avatar":"AVATAR/pictures/picture.png"})", false,
       "/pictures/picture.png", ""},
      // (An identifier with a slash and a question mark stays one path segment.)
      {"someone else by the service", false, nullptr, true, "/u7%2Fx%3Fy/avatar?size=128", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server keeps its list of requests across the rows, so each row expects exactly one more
    // than before and looks at the last entry.
    size_t before = server_.receivedCount();
    auto u = user(nullptr, c.me);
    FHLoaderCache cache;
    if (c.callDirectly) {
      u->setRemoteID(std::string("u7/x?y"));
      u->setAvatar(std::string("https://elsewhere.invalid/u7.png"));
      u->updateUserImageFromURLWithDirectURL(false);
    } else {
      std::string text = c.json;
      // The address of the test server is known only at run time, so the six letters of the
      // placeholder are replaced before parsing.
      if (auto at = text.find("AVATAR"); at != std::string::npos)
        text.replace(at, 6, server_.url());
      u->loadFromDictionary(json(text.c_str()), &cache);
    }
    auto received = server_.received();
    ASSERT_EQ(received.size(), before + 1);
    const auto& request = received.back();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, c.target);
    int headers = 0;
    EXPECT_EQ(request.header("Authorization", &headers), c.authorization);
    // The count separates a header that is absent from one that is present but empty; the text
    // alone would be empty for both.
    EXPECT_EQ(headers, c.authorization.empty() ? 0 : 1);
    ASSERT_TRUE(u->picture());
    EXPECT_TRUE(isPNG(u->picture()->imageData()));
    context_->deleteObject(u);
  }
}

TEST_F(FHUserPictureTest, LoadingTheSameAvatarAgainDownloadsOnce) {
  std::string avatar = server_.url() + "/pictures/picture.png";
  std::string again = R"({"id":"u7","name":"Sam","avatar":")" + avatar + R"("})";
  std::string changed = R"({"id":"u7","avatar":")" + server_.url() + R"(/pictures/picture.jpg"})";
  auto u = user(nullptr);
  FHLoaderCache cache;
  u->loadFromDictionary(json(again.c_str()), &cache);
  EXPECT_EQ(server_.receivedCount(), 1u);
  u->loadFromDictionary(json(again.c_str()), &cache);
  // A JSON that leaves out the avatar must not start a download either. The count goes 1, 1, 1 for
  // the unchanged address, then 2 for the new one and 3 once the data is gone.
  u->loadFromDictionary(json(R"({"id":"u7","name":"Sam"})"), &cache);
  EXPECT_EQ(server_.receivedCount(), 1u);
  // A new address, or a picture without data, downloads again.
  u->loadFromDictionary(json(changed.c_str()), &cache);
  EXPECT_EQ(server_.receivedCount(), 2u);
  u->picture()->setImageData(std::nullopt);
  u->loadFromDictionary(json(changed.c_str()), &cache);
  EXPECT_EQ(server_.receivedCount(), 3u);
}

// ---- changing the avatar ----

struct AvatarCalls {
  int successes = 0;
  int failures = 0;
  std::optional<FHError> error;
  int uploads = 0;
  int removals = 0;
  FHBytes uploaded;
};

TEST_F(FHUserPictureTest, AnUploadKeepsThePictureUntilItFails) {
  enum class Transport { Succeeds, Fails, None };
  struct Case {
    const char* name;
    Transport transport;
  } cases[] = {{"succeeds", Transport::Succeeds},
               {"fails", Transport::Fails},
               {"no transport", Transport::None}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AvatarCalls calls;
    if (c.transport != Transport::None) {
      bool succeed = c.transport == Transport::Succeeds;
      // The hook answers before it returns, so the results can be checked right after
      // updateAvatar. It refers to the calls of this row, and the next row installs its own hook
      // before it uses a user.
      FHUser::setAvatarTransport(
          [&calls, succeed](const FHBytes& png, FHUser::SuccessBlock success,
                            FHUser::FailureBlock failure) {
            ++calls.uploads;
            calls.uploaded = png;
            if (succeed) {
              success();
            } else {
              failure(FHError(kFHAPIErrorDomain, FHErrorCodeServiceDown));
            }
          },
          [&calls] { ++calls.removals; });
    } else {
      FHUser::setAvatarTransport(nullptr, nullptr);
    }
    auto u = userWithOldPicture("https://elsewhere.invalid/old.png");
    auto picture = u->picture();
    u->updateAvatar(
        bytesOf(jpeg_), [&calls] { ++calls.successes; },
        [&calls](const std::optional<FHError>& e) {
          ++calls.failures;
          calls.error = e;
        });
    EXPECT_FALSE(context_->hasChanges());  // saved
    // In all three rows the user keeps the same image record; what differs is its contents. A
    // failure must bring back the old data, address and sync state, even though the new picture
    // was to be stored.
    EXPECT_EQ(u->picture(), picture);
    if (c.transport == Transport::Succeeds) {
      EXPECT_EQ(calls.successes, 1);
      EXPECT_EQ(calls.failures, 0);
      // The input was a JPEG, so the upload has been converted, and the record holds the very
      // bytes that were sent. The old address is cleared because it no longer describes this data.
      EXPECT_TRUE(isPNG(calls.uploaded));
      EXPECT_EQ(picture->imageData(), calls.uploaded);
      EXPECT_EQ(picture->imageURL(), std::nullopt);
      EXPECT_EQ(picture->syncState(), FHSyncStateUnsynced);
    } else {
      EXPECT_EQ(calls.successes, 0);
      EXPECT_EQ(calls.failures, 1);
      ASSERT_TRUE(calls.error);
      EXPECT_EQ(calls.error->domain(), kFHAPIErrorDomain);
      EXPECT_EQ(calls.error->code(),
                c.transport == Transport::Fails ? FHErrorCodeServiceDown : FHErrorCodeUnknownError);
      EXPECT_EQ(picture->imageData(), kOldPicture);
      EXPECT_EQ(picture->imageURL(), "old-url");
      EXPECT_EQ(picture->syncState(), FHSyncStateSynced);
    }
    EXPECT_EQ(calls.uploads, c.transport == Transport::None ? 0 : 1);
    context_->deleteObject(picture);
    context_->deleteObject(u);
    save();
  }
}

TEST_F(FHUserPictureTest, AFirstUploadMakesThePictureRecord) {
  auto u = user("u7");
  int failures = 0;
  // No transport is set, so the upload fails. Unlike a user who had a picture before, this one
  // keeps the newly made record linked and saved.
  u->updateAvatar(bytesOf(png_), nullptr, [&](const std::optional<FHError>&) { ++failures; });
  EXPECT_EQ(failures, 1);
  ASSERT_TRUE(u->picture());
  EXPECT_EQ(count("Image"), 1u);
  EXPECT_FALSE(context_->hasChanges());
}

TEST_F(FHUserPictureTest, DataThatIsNoPictureChangesNothing) {
  AvatarCalls calls;
  // This transport only counts and never answers, so the single failure reported below must come
  // from the check of the data before any upload.
  FHUser::setAvatarTransport(
      [&](const FHBytes&, FHUser::SuccessBlock, FHUser::FailureBlock) { ++calls.uploads; },
      nullptr);
  auto u = userWithOldPicture("https://elsewhere.invalid/old.png");
  u->updateAvatar(bytesOf("<html>not a picture</html>"), nullptr,
                  [&](const std::optional<FHError>& e) {
                    ++calls.failures;
                    calls.error = e;
                  });
  EXPECT_EQ(calls.uploads, 0);
  EXPECT_EQ(calls.failures, 1);
  ASSERT_TRUE(calls.error);
  EXPECT_EQ(calls.error->code(), FHErrorCodeValidationError);
  EXPECT_EQ(u->picture()->imageData(), kOldPicture);
  EXPECT_FALSE(context_->hasChanges());
}

TEST_F(FHUserPictureTest, RemovingTheAvatarDeletesThePictureAndTellsTheService) {
  AvatarCalls calls;
  FHUser::setAvatarTransport(nullptr, [&calls] { ++calls.removals; });
  auto u = userWithOldPicture("https://elsewhere.invalid/old.png");
  u->updateAvatar(
      std::nullopt, [&calls] { ++calls.successes; },
      [&calls](const std::optional<FHError>&) { ++calls.failures; });
  EXPECT_EQ(u->picture(), nullptr);
  EXPECT_EQ(u->avatar(), std::nullopt);
  EXPECT_EQ(count("Image"), 0u);
  EXPECT_FALSE(context_->hasChanges());
  // Removal runs through its own hook and calls neither of the two blocks, so a caller cannot wait
  // for them to learn that it is done. The image record is deleted, not just unlinked.
  EXPECT_EQ(calls.removals, 1);
  EXPECT_EQ(calls.successes + calls.failures, 0);
}

}  // namespace
