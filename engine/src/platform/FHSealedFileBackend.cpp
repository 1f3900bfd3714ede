// The sealed file of FHCredentialStore (layout in FHCredentialBackends.h).
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/FHCredentialBackends.h"
#include "platform/FHCredentialStore.h"

// sodium_memzero() is used because a compiler may drop an ordinary memset() on memory that is not
// read again. The wipe comes before clear(), while size() still covers the secret.
void FHWipeSecret(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

void FHWipeSecrets(FHSecretMap& secrets) {
  for (auto& entry : secrets) FHWipeSecret(entry.second);
  secrets.clear();
}

namespace {

constexpr char kMagic[] = "FHSEALv1";
// The terminating NUL is left out, so the magic takes 8 bytes; with the 24-byte nonce the header
// is 32 bytes long.
constexpr std::size_t kMagicSize = sizeof kMagic - 1;
constexpr std::size_t kHeaderSize = kMagicSize + crypto_secretbox_NONCEBYTES;
// The largest map that still makes a file the reader accepts.
constexpr std::size_t kMaxPlaintextSize =
    FHSealedFileBackend::kMaxFileSize - kHeaderSize - crypto_secretbox_MACBYTES;

// The static runs sodium_init() once, also when threads race for it. Its result 1 (already
// initialised) counts as ready; a failure is remembered.
bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Call it right after the failed call, before another one changes errno.
std::string errnoText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Bytes that may hold a key or a map of secrets: wiped when they go.
class WipedBytes {
 public:
  WipedBytes() = default;
  explicit WipedBytes(std::size_t size) : bytes_(size) {}
  ~WipedBytes() { wipe(); }
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  // Moving hands over the vector's memory, so no second copy of the bytes is left behind and the
  // source has nothing to wipe.
  WipedBytes(WipedBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}

  std::vector<unsigned char>& bytes() { return bytes_; }
  const std::vector<unsigned char>& bytes() const { return bytes_; }
  void wipe() {
    if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
    bytes_.clear();
  }

 private:
  std::vector<unsigned char> bytes_;
};

struct FileRead {
  enum class Status { Missing, Read, Failed } status = Status::Missing;
  WipedBytes contents;
  std::string problem;
};

// Reads a whole regular file of at most `cap` bytes; a larger one fails without being read.
FileRead readCapped(const std::filesystem::path& file, std::size_t cap) {
  FileRead result;
  // O_NOFOLLOW makes a symbolic link under this name fail to open, which is reported as Failed,
  // not as Missing.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return result;
    result.status = FileRead::Status::Failed;
    result.problem = errnoText("open");
    return result;
  }
  struct stat info {};
  // fstat() asks about the opened descriptor, so the file examined is the file read, even if the
  // name is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    result.status = FileRead::Status::Failed;
    result.problem = "not a regular file";
  } else if (static_cast<std::uintmax_t>(info.st_size) > cap) {
    result.status = FileRead::Status::Failed;
    result.problem = "larger than " + std::to_string(cap) + " bytes";
  } else {
    // One byte more than allowed, so a file that grew since fstat is caught too.
    auto& bytes = result.contents.bytes();
    // Sized once, because a vector that grows frees its old memory unwiped. For a cap of 32 the
    // buffer has 33 bytes, and filling the last one proves the file too large.
    bytes.resize(cap + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) result.problem = errnoText("read");
        break;
      }
      filled += static_cast<std::size_t>(n);
    }
    if (!result.problem.empty()) {
      result.status = FileRead::Status::Failed;
    } else if (filled > cap) {
      result.status = FileRead::Status::Failed;
      result.problem = "larger than " + std::to_string(cap) + " bytes";
    } else {
      sodium_memzero(bytes.data() + filled, bytes.size() - filled);
      bytes.resize(filled);
      result.status = FileRead::Status::Read;
    }
  }
  ::close(fd);
  // A failed read hands no partial contents to the caller.
  if (result.status != FileRead::Status::Read) result.contents.wipe();
  return result;
}

// write() may take fewer bytes than asked, so the loop goes on from where it stopped. A result of
// 0 counts as failure, as it would otherwise loop without progress.
bool writeAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void syncFolder(const std::filesystem::path& folder) {
  // A rename or unlink lives in the folder; without this a power loss may undo it.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Best effort: the rename or unlink has already happened, so a failure here is not reported.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Replaces `name` in `folder` by a file holding exactly `data`, or leaves it as it was: a
// temporary file made with mode 0600 (mkostemp), fsync, rename, fsync of the folder.
std::optional<std::string> writeAtomically(const std::filesystem::path& folder, const char* name,
                                           const unsigned char* data, std::size_t size) {
  // The temporary file sits in the target folder because rename() works only within one file
  // system. mkostemp() writes the chosen name over the X's, so `pattern` holds the real path
  // afterwards.
  std::string pattern = (folder / (std::string(".") + name + ".XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return errnoText("create a temporary file");
  // The data must be on disk before the rename; otherwise a power loss could leave the final name
  // on an empty or partial file.
  bool written = writeAll(fd, data, size) && ::fsync(fd) == 0;
  // Taken before close(), which may change errno.
  std::string problem = written ? "" : errnoText("write");
  if (::close(fd) != 0 && written) {
    written = false;
    problem = errnoText("close");
  }
  // rename() swaps the file in one step: a reader opens either the old contents or the new.
  if (written && ::rename(pattern.c_str(), (folder / name).c_str()) != 0) {
    written = false;
    problem = errnoText("rename");
  }
  if (!written) {
    ::unlink(pattern.c_str());
    return problem;
  }
  syncFolder(folder);
  return std::nullopt;
}

// The folder is made 0700 when it is missing; a folder that exists keeps its mode.
std::optional<std::string> ensureFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return std::nullopt;
  // Only the last folder gets mode 0700; missing parents get the default mode. An error here is
  // passed over, since mkdir() then fails and reports it.
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  // EEXIST is accepted because someone else may have made the folder since the test above.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errnoText("mkdir");
  return std::nullopt;
}

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Holds the file key only while a file is sealed or opened.
class KeyBuffer {
 public:
  KeyBuffer() = default;
  ~KeyBuffer() { sodium_memzero(key_.data(), key_.size()); }
  KeyBuffer(const KeyBuffer&) = delete;
  KeyBuffer& operator=(const KeyBuffer&) = delete;
  Key& key() { return key_; }

 private:
  Key key_{};
};

// Reads the key file into `buffer`; the problem when there is no usable key.
std::optional<std::string> readKey(const std::filesystem::path& file, KeyBuffer& buffer) {
  // The cap is the key size: a longer file fails in readCapped(), a shorter one at the size test
  // below, so exactly 32 bytes are accepted.
  FileRead read = readCapped(file, buffer.key().size());
  if (read.status == FileRead::Status::Missing) return "the key file is missing";
  if (read.status == FileRead::Status::Failed) return "the key file: " + read.problem;
  const auto& bytes = read.contents.bytes();
  if (bytes.size() != buffer.key().size()) return "the key file has the wrong size";
  std::memcpy(buffer.key().data(), bytes.data(), bytes.size());
  return std::nullopt;
}

// Writes the lowest byte first, whatever the machine's byte order: 258 becomes 2, 1, 0, 0.
void appendLength(std::vector<unsigned char>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back((value >> shift) & 0xff);
}

bool readLength(const unsigned char*& cursor, const unsigned char* end, std::uint32_t& value) {
  // On failure neither the cursor nor the value has changed.
  if (end - cursor < 4) return false;
  value = 0;
  for (int shift = 0; shift < 32; shift += 8) value |= std::uint32_t{*cursor++} << shift;
  return true;
}

// The length is compared with the bytes left before anything is copied, so a damaged length cannot
// lead past the end. The cursor may already have moved on failure; decodeMap() then gives up
// altogether.
bool readText(const unsigned char*& cursor, const unsigned char* end, std::string& text) {
  std::uint32_t length = 0;
  if (!readLength(cursor, end, length) || static_cast<std::size_t>(end - cursor) < length) {
    return false;
  }
  text.assign(reinterpret_cast<const char*>(cursor), length);
  cursor += length;
  return true;
}

// False when the map does not fit the file size the reader accepts.
bool encodeMap(const FHSecretMap& secrets, WipedBytes& out) {
  // Four bytes for the count, and eight per entry for its two lengths. One entry of key "ab" and
  // secret "xyz" takes 4 + 8 + 2 + 3 = 17 bytes.
  std::size_t size = 4;
  for (const auto& [key, secret] : secrets) size += 8 + key.size() + secret.size();
  if (size > kMaxPlaintextSize) return false;
  auto& bytes = out.bytes();
  // Reserving the exact size keeps the vector from moving while it fills, which would leave
  // unwiped copies of secrets in freed memory.
  bytes.reserve(size);
  appendLength(bytes, static_cast<std::uint32_t>(secrets.size()));
  for (const auto& [key, secret] : secrets) {
    appendLength(bytes, static_cast<std::uint32_t>(key.size()));
    bytes.insert(bytes.end(), key.begin(), key.end());
    appendLength(bytes, static_cast<std::uint32_t>(secret.size()));
    bytes.insert(bytes.end(), secret.begin(), secret.end());
  }
  return true;
}

std::optional<FHSecretMap> decodeMap(const std::vector<unsigned char>& bytes) {
  const unsigned char* cursor = bytes.data();
  const unsigned char* end = bytes.data() + bytes.size();
  std::uint32_t count = 0;
  if (!readLength(cursor, end, count)) return std::nullopt;
  FHSecretMap secrets;
  // The count is not used to reserve memory; one that is too high simply fails at the first text
  // that is not there.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string key;
    std::string secret;
    if (!readText(cursor, end, key) || !readText(cursor, end, secret)) {
      FHWipeSecret(secret);
      FHWipeSecrets(secrets);
      return std::nullopt;
    }
    secrets[std::move(key)] = std::move(secret);
  }
  // Bytes left over mean that the count and the contents disagree, so the whole map is refused.
  if (cursor != end) {
    FHWipeSecrets(secrets);
    return std::nullopt;
  }
  return secrets;
}

}  // namespace

FHSealedFileBackend::FHSealedFileBackend(std::filesystem::path directory)
    : directory_(std::move(directory)) {}

bool FHSealedFileBackend::hasSealedFile() const {
  struct stat info {};
  // lstat() does not follow links, so even a dangling link counts as present; load() then reports
  // a problem with it.
  return ::lstat((directory_ / FHCredentialStore::kSealedFileName).c_str(), &info) == 0;
}

// Ends in one of three ways: no file gives an untouched Loaded, a failure sets `problem`, and
// success fills `secrets`.
FHSealedFileBackend::Loaded FHSealedFileBackend::load() const {
  Loaded loaded;
  FileRead sealed = readCapped(directory_ / FHCredentialStore::kSealedFileName, kMaxFileSize);
  if (sealed.status == FileRead::Status::Missing) return loaded;
  if (sealed.status == FileRead::Status::Failed) {
    loaded.problem = sealed.problem;
    return loaded;
  }
  if (!sodiumReady()) {
    loaded.problem = "libsodium could not be initialised";
    return loaded;
  }
  const auto& bytes = sealed.contents.bytes();
  // At least 32 + 16 = 48 bytes. This also keeps the comparison below within the buffer and the
  // size subtractions from wrapping round.
  if (bytes.size() < kHeaderSize + crypto_secretbox_MACBYTES) {
    loaded.problem = "the file is cut short";
    return loaded;
  }
  if (std::memcmp(bytes.data(), kMagic, kMagicSize) != 0) {
    loaded.problem = "the file is not a sealed secrets file";
    return loaded;
  }
  KeyBuffer key;
  if (auto problem = readKey(directory_ / FHCredentialStore::kKeyFileName, key)) {
    loaded.problem = *problem;
    return loaded;
  }
  const unsigned char* nonce = bytes.data() + kMagicSize;
  const unsigned char* box = bytes.data() + kHeaderSize;
  std::size_t boxSize = bytes.size() - kHeaderSize;
  // The box is the plaintext plus a 16-byte authentication tag: a file of 60 bytes has a box of 28
  // and a plaintext of 12.
  WipedBytes plain(boxSize - crypto_secretbox_MACBYTES);
  // The tag is checked before anything is decrypted, so a changed byte in the nonce or box, or
  // another key, fails here.
  if (crypto_secretbox_open_easy(plain.bytes().data(), box, boxSize, nonce, key.key().data()) !=
      0) {
    loaded.problem = "the file does not open with its key (damaged, or sealed with another key)";
    return loaded;
  }
  auto secrets = decodeMap(plain.bytes());
  if (!secrets) {
    loaded.problem = "the opened file does not hold a map of secrets";
    return loaded;
  }
  loaded.secrets = std::move(*secrets);
  return loaded;
}

std::optional<std::string> FHSealedFileBackend::save(const FHSecretMap& secrets) {
  if (secrets.empty()) {
    // An empty map is stored as no files at all. The key goes too, so the next save of a secret
    // makes a new one.
    removeFiles();
    return std::nullopt;
  }
  if (!sodiumReady()) return "libsodium could not be initialised";
  WipedBytes plain;
  // Encoded before the disk is touched: a map that is too large leaves the stored files as they
  // were.
  if (!encodeMap(secrets, plain)) return "the secrets do not fit the sealed file";
  if (auto problem = ensureFolder(directory_)) return problem;

  // A missing or damaged key is replaced; whatever it sealed could not be opened anyway.
  KeyBuffer key;
  // readKey() returns a problem, so a value here means no usable key. The new key is written
  // before the file it seals; the other way round, an interruption could leave a sealed file
  // without its key.
  if (readKey(directory_ / FHCredentialStore::kKeyFileName, key)) {
    randombytes_buf(key.key().data(), key.key().size());
    if (auto problem = writeAtomically(directory_, FHCredentialStore::kKeyFileName,
                                       key.key().data(), key.key().size())) {
      return "the key file: " + *problem;
    }
  }

  // Holds only the magic, the nonce, the tag and encrypted bytes, so it needs no wiping.
  std::vector<unsigned char> file(kHeaderSize + crypto_secretbox_MACBYTES + plain.bytes().size());
  std::memcpy(file.data(), kMagic, kMagicSize);
  unsigned char* nonce = file.data() + kMagicSize;
  // Each save needs a new nonce, because the key stays the same: two maps sealed with one nonce
  // would be encrypted with the same key stream.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(file.data() + kHeaderSize, plain.bytes().data(), plain.bytes().size(),
                        nonce, key.key().data());
  return writeAtomically(directory_, FHCredentialStore::kSealedFileName, file.data(), file.size());
}

void FHSealedFileBackend::removeFiles() {
  // The sealed file goes first, so an interruption between the two leaves a lone key rather than a
  // sealed file that cannot be opened.
  bool removed = ::unlink((directory_ / FHCredentialStore::kSealedFileName).c_str()) == 0;
  // unlink() stands left of || so that it runs even when `removed` is already true.
  removed = ::unlink((directory_ / FHCredentialStore::kKeyFileName).c_str()) == 0 || removed;
  if (removed) syncFolder(directory_);
}
