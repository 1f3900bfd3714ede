// quillo profile name, email, password and avatar: the account's profile on the service.
#include <boost/json/object.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "AccountSupport.h"
#include "CommandError.h"
#include "Commands.h"
#include "Passwords.h"
#include "Session.h"
#include "fhapi/FHAPI.h"
#include "fhapi/FHUser.h"

namespace quillo {

namespace {

// A picture larger than this is no avatar.
constexpr std::uintmax_t kMaxAvatarBytes = 10 * 1024 * 1024;
constexpr std::uint8_t kPNGSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The text is for people and the value for scripts; just one of them is printed, depending on
// --json.
void report(CommandRun& run, const char* field, const std::string& value, const std::string& text) {
  if (run.out.json())
    run.out.document(boost::json::object{{"changed", field}, {"value", value}});
  else
    run.out.line(text);
}

FHBytes readPNG(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) failUsage("cannot read " + path + ": " + error.message());
  // Checked before the file is read, so a huge file is never loaded. Exactly 10485760 bytes still
  // passes.
  if (size > kMaxAvatarBytes) failUsage(path + " is larger than 10 MB");
  std::ifstream file(path, std::ios::binary);
  FHBytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A file that could not be opened yields no bytes but has its fail bit set; it is reported here
  // as unreadable, not as a wrong format.
  if (!file.eof() && file.fail()) failUsage("cannot read " + path);
  // The size test must come first, since std::equal would read past the end of a file shorter than
  // the 8 signature bytes. Only the signature is checked, not the rest of the picture.
  if (bytes.size() < sizeof kPNGSignature ||
      !std::equal(std::begin(kPNGSignature), std::end(kPNGSignature), bytes.begin()))
    failUsage(path + " is no PNG picture");
  return bytes;
}

}  // namespace

int runProfileName(CommandRun& run) {
  const std::string& name = run.invocation.arguments[0];
  // Refuses names made only of spaces and tabs, as well as the empty one. A name that passes is
  // sent as given, with its outer blanks.
  if (name.find_first_not_of(" \t") == std::string::npos) failUsage("a name may not be empty");
  requireAccount(*run.session, "changing the name");
  auto outcome = FacadeOutcome::make();
  FHAPI::shared().changeUsernameTo(name, outcome->successBlock(), outcome->failureBlock());
  awaitOutcome(outcome, "changing the name");
  // The user record is read again after the wait, so the report shows the name the store now
  // holds; the requested one stands in only when the record has none.
  const std::string now = run.session->me()->name().value_or(name);
  report(run, "name", now, "the account's name is " + now);
  return kExitOK;
}

int runProfileEmail(CommandRun& run) {
  const std::string& address = run.invocation.arguments[0];
  requireAccount(*run.session, "changing the e-mail address");
  auto outcome = FacadeOutcome::make();
  {
    // The block ends before the wait for the service, so the password buffer is wiped and the
    // terminal closed while the request is still awaited.
    PasswordSource passwords(run.invocation.has("--password-stdin"));
    const Secret password = passwords.read("Current password: ");
    FHAPI::shared().changeMailTo(address, password.text(), outcome->successBlock(),
                                 outcome->failureBlock());
  }
  awaitOutcome(outcome, "changing the e-mail address");
  const std::string now = run.session->me()->email().value_or(address);
  report(run, "email", now, "the account's e-mail address is " + now);
  return kExitOK;
}

int runProfilePassword(CommandRun& run) {
  requireAccount(*run.session, "changing the password");
  const bool fromStandardInput = run.invocation.has("--password-stdin");
  auto outcome = FacadeOutcome::make();
  {
    // One source serves all the reads, in this order. With --password-stdin, input of "old\nnew\n"
    // gives "old" as the current password and "new" as the next.
    PasswordSource passwords(fromStandardInput);
    const Secret current = passwords.read("Current password: ");
    const Secret next = passwords.read("New password: ");
    // The repetition guards against typing errors that cannot be seen without echo, so piped input
    // needs no third line. A mismatch ends the command before the service is called.
    if (!fromStandardInput) {
      const Secret again = passwords.read("The new password again: ");
      if (again.text() != next.text())
        failUsage("the new password and its repetition differ; nothing was changed");
    }
    FHAPI::shared().changeOldPassword(current.text(), next.text(), outcome->successBlock(),
                                      outcome->failureBlock());
  }
  awaitOutcome(outcome, "changing the password");
  if (run.out.json())
    run.out.document(boost::json::object{{"changed", "password"}});
  else
    run.out.line("the account has its new password");
  return kExitOK;
}

int runProfileAvatar(CommandRun& run) {
  // The picture is read and checked before the account is, so a bad path or format fails without
  // any request. The whole file stays in memory until the upload has ended.
  const FHBytes picture = readPNG(run.invocation.arguments[0]);
  requireAccount(*run.session, "changing the picture");
  auto outcome = FacadeOutcome::make();
  FHAPI::shared().uploadAvatarWithData(picture, outcome->successBlock(), outcome->failureBlock());
  awaitOutcome(outcome, "uploading the picture");
  // (The picture's address at the service is a key to it: not shown.)
  report(run, "avatar", run.invocation.arguments[0],
         "the account's picture is " + run.invocation.arguments[0]);
  return kExitOK;
}

}  // namespace quillo
