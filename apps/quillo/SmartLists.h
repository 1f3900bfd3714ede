// The smart lists of quillo tasks --smart NAME, from the engine's queries, each in its
// display order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "RecordViews.h"

namespace quillo {

class Session;

// inbox, today, tomorrow, week, later, overdue, starred, assigned, done, trash.
const std::vector<std::string>& smartListNames();
bool isSmartListName(std::string_view name);
Tasks smartListTasks(Session& session, std::string_view name);

}  // namespace quillo
