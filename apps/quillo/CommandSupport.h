// Small pieces the commands share: reading days, repeats and titles from the command line,
// and the user's settings.
#pragma once

#include <optional>
#include <string>

#include "fhapi/FHDate.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"

namespace quillo {

class Session;

// The floating day of an option's value; a usage error names the option and the forms.
FHDate requireDay(const std::string& text, const std::string& option);
// A title that is more than white space; a usage error otherwise.
std::string requireTitle(const std::string& text);

struct Repeat {
  FHRecurrenceType unit = FHRecurrenceTypeNone;
  unsigned count = 0;
};
// "--every N UNIT".
Repeat requireRepeat(const std::string& count, const std::string& unit);

// A setting of the current user, or nothing.
std::optional<std::string> userSetting(Session& session, const std::string& key);

// Fails for a list someone else shared with the user: the service lets only the owner change a
// list, and it would refuse the edit at every sync. `action` is what was asked ("rename").
void requireOwnList(const FHTaskList& list, const std::string& action);

// Gives a task its due day (a floating day) through the record's local-date setter.
void setDueDay(FHTask& task, const std::optional<FHDate>& floatingDay);

}  // namespace quillo
