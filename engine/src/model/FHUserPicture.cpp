// FHUser: the picture. Downloading it from the service (a blocking exchange on the loading
// thread) and changing it on the user's behalf (kept locally at once, then sent through the
// transport the facade installs).
#include <cctype>
#include <mutex>
#include <string>
#include <utility>

#include "fhapi/FHAppConfig.h"
#include "fhapi/FHImage.h"
#include "fhapi/FHStringTable.h"
#include "fhapi/FHUser.h"
#include "platform/FHImageCodec.h"
#include "platform/FHSynchronousRequest.h"

namespace {

constexpr double kPictureDownloadTimeout = 120;
constexpr long kMePictureSize = 512;
constexpr long kOtherPictureSize = 128;

struct AvatarTransport {
  std::mutex mutex;
  FHUser::AvatarUpload upload;
  FHUser::AvatarRemoval removal;
};

AvatarTransport& avatarTransport() {
  static AvatarTransport transport;
  return transport;
}

bool hasText(const std::optional<std::string>& text) {
  return text && !text->empty();
}

// A remote identifier as one path segment: whatever the service sends, it cannot reach
// another path or add a query.
std::string pathSegment(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Where the picture comes from: the avatar itself, or the service's own address of it.
std::optional<std::string> pictureURL(const FHUser& user, bool direct) {
  if (direct) return user.avatar();
  auto base = FHAppConfig::urlForCurrentAPIEnvironment();
  if (!base) return std::nullopt;
  if (user.isMe()) return *base + "/me/avatar?size=" + std::to_string(kMePictureSize);
  auto remoteID = user.remoteID();
  if (!hasText(remoteID)) return std::nullopt;
  return *base + "/" + pathSegment(*remoteID) + "/avatar?size=" + std::to_string(kOtherPictureSize);
}

FHURLRequest pictureRequest(const FHUser& user, std::string url, bool direct) {
  FHURLRequest request;
  request.url = std::move(url);
  request.timeoutInterval = kPictureDownloadTimeout;
  request.maximumResponseBodySize = kFHMaximumPictureSize;
  if (!direct) {
    request.method = "GET";
    if (user.isMe())
      if (auto token = user.authToken(); hasText(token))
        request.headers.setValue("Bearer " + *token, "Authorization");
  }
  return request;
}

}  // namespace

void FHUser::setAvatarTransport(AvatarUpload upload, AvatarRemoval removal) {
  auto& transport = avatarTransport();
  std::lock_guard lock(transport.mutex);
  transport.upload = std::move(upload);
  transport.removal = std::move(removal);
}

void FHUser::updateUserImageFromURLWithDirectURL(bool direct) {
  FHManagedObjectContext* moc = managedObjectContext();
  std::optional<std::string> url = hasText(avatar()) ? pictureURL(*this, direct) : std::nullopt;
  if (!moc || !url) {
    setPicture(nullptr);
    return;
  }
  FHHTTPResult result = FHSendSynchronousRequest(pictureRequest(*this, *url, direct));
  if (result.error || result.body.empty()) {
    // Nothing came (or only part of it): the old picture stays in the store, unlinked.
    setPicture(nullptr);
    return;
  }
  std::optional<FHBytes> png =
      FHPNGDataFromImageData(FHBytes(result.body.begin(), result.body.end()));
  if (!png) {
    // An error page or some other answer that is no picture: the old one is gone too.
    if (auto old = picture()) moc->deleteObject(old);
    setPicture(nullptr);
    return;
  }
  auto image = picture();
  if (!image) {
    image = FHImage::insertInManagedObjectContext(moc);
    if (!image) return;
    setPicture(image);
  }
  image->setImageData(std::move(*png));
  image->setImageURL(*url);
  image->setSyncState(FHSyncStateSynced);
}

void FHUser::updateAvatar(const std::optional<FHBytes>& imageData) {
  updateAvatar(imageData, nullptr, nullptr);
}

void FHUser::updateAvatar(const std::optional<FHBytes>& imageData, SuccessBlock success,
                          FailureBlock failure) {
  FHManagedObjectContext* moc = managedObjectContext();
  if (!moc) return;
  AvatarUpload upload;
  AvatarRemoval removal;
  {
    auto& transport = avatarTransport();
    std::lock_guard lock(transport.mutex);
    upload = transport.upload;
    removal = transport.removal;
  }

  if (!imageData) {
    if (auto old = picture()) {
      moc->deleteObject(old);
      setPicture(nullptr);
    }
    setAvatar(std::nullopt);
    if (removal) removal();
    moc->saveChanges();
    return;
  }

  std::optional<FHBytes> png = FHPNGDataFromImageData(*imageData);
  if (!png) {
    // Data the codec cannot read is no picture: nothing is kept or sent.
    if (failure)
      failure(FHError::errorWithDescription(kFHAPIErrorDomain, FHErrorCodeValidationError,
                                            FHLocalizedString("api_error_validation_error")));
    return;
  }
  auto image = picture();
  std::optional<std::string> oldURL;
  std::optional<FHBytes> oldData;
  if (image) {
    oldURL = image->imageURL();
    oldData = image->imageData();
  } else {
    image = FHImage::insertInManagedObjectContext(moc);
    if (!image) return;
    setPicture(image);
  }
  image->setImageData(*png);
  image->setImageURL(std::nullopt);
  image->setSyncState(FHSyncStateUnsynced);

  // The picture the service still has comes back when the upload fails.
  FailureBlock restore = [image, oldURL = std::move(oldURL), oldData = std::move(oldData),
                          failure = std::move(failure)](const std::optional<FHError>& error) {
    image->setImageURL(oldURL);
    image->setImageData(oldData);
    image->setSyncState(FHSyncStateSynced);
    if (failure) failure(error);
  };
  if (upload) {
    upload(*png, success ? std::move(success) : SuccessBlock([] {}), std::move(restore));
  } else {
    restore(FHError::errorWithDescription(kFHAPIErrorDomain, FHErrorCodeUnknownError,
                                          FHLocalizedString("api_error_unknown")));
  }
  moc->saveChanges();
}
