// quillo settings: the account's settings (synced with the account).
#include <boost/json/object.hpp>

#include "CommandError.h"
#include "Commands.h"
#include "Session.h"
#include "fhapi/FHSettings.h"

namespace quillo {

namespace {

// The setting keys the engine knows (its settings map), and those stored besides.
std::vector<std::string> knownKeys() {
  std::vector<std::string> keys;
  if (const auto& map = FHSettings::remoteToLocalAttributeMapping())
    for (const auto& entry : *map) keys.push_back(entry.first);
  return keys;
}

// With no mapping from the engine the list is empty and each key is refused.
bool isKnownKey(const std::string& key) {
  for (const auto& known : knownKeys())
    if (known == key) return true;
  return false;
}

std::optional<std::string> textOf(const FHValue& value) {
  if (value.isNull()) return std::nullopt;
  if (auto text = value.stringValue()) return text;
  return value.description();
}

}  // namespace

// Needs only the invocation, so it can run without a session. No argument passes, as that asks for
// the whole list.
void checkSettings(const Invocation& invocation) {
  if (!invocation.arguments.empty() && !isKnownKey(invocation.arguments[0]))
    failUsage("no setting '" + invocation.arguments[0] + "' (quillo settings lists them)");
}

// The number of arguments picks the action: two set a key, one shows it, none shows all known
// keys.
int runSettings(CommandRun& run) {
  checkSettings(run.invocation);
  Session& session = *run.session;
  const auto& arguments = run.invocation.arguments;
  auto me = session.me();
  if (arguments.size() == 2) {
    auto settings = me->settings();
    // A user without a settings record gets one on the first set; the record, its link to the user
    // and the value then go to the store in one save.
    if (!settings) {
      settings = FHSettings::userSettingsForManagedObjectContext(&session.context());
      me->setSettings(settings);
    }
    settings->setObject(FHValue(arguments[1]), arguments[0]);
    // Saving comes before the output: when it throws, nothing is reported as set.
    session.save();
    if (run.out.json())
      run.out.document(boost::json::object{{arguments[0], arguments[1]}});
    else
      run.out.line("set " + arguments[0] + " = " + arguments[1]);
    return kExitOK;
  }
  auto settings = me->settings();
  // A user without a settings record reads as having nothing set; reading creates no record.
  auto valueOf = [&](const std::string& key) {
    return settings ? textOf(settings->objectForKey(key)) : std::nullopt;
  };
  std::vector<std::string> keys = arguments.empty() ? knownKeys() : std::vector{arguments[0]};
  if (run.out.json()) {
    boost::json::object out;
    for (const auto& key : keys) {
      auto value = valueOf(key);
      // An unset key stays in the output as null, so a reader can tell it from an empty text.
      out[key] = value ? boost::json::value(*value) : boost::json::value(nullptr);
    }
    run.out.document(out);
    return kExitOK;
  }
  Table table({{"KEY"}, {"VALUE"}});
  for (const auto& key : keys) {
    auto value = valueOf(key);
    table.addRow({{key}, value ? Cell{*value} : Cell{"(not set)", Style::Dim}});
  }
  table.print(run.out);
  return kExitOK;
}

}  // namespace quillo
