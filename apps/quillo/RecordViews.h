// Records as quillo shows them: JSON objects for scripts, table rows for people.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "Output.h"
#include "fhapi/FHEvent.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"

namespace quillo {

using Tasks = std::vector<std::shared_ptr<FHTask>>;
using Lists = std::vector<std::shared_ptr<FHTaskList>>;

// The id of a list, "inbox" for the inbox.
std::string listID(const FHTaskList& list);
// The title of a list; the inbox's is the "inbox_name" setting, else the table's text.
std::string listTitle(const FHTaskList& list);
bool isInbox(const FHTaskList& list);

// Live subtasks by position.
Tasks liveSubtasks(const FHTask& task);

boost::json::object taskJSON(const FHTask& task);
boost::json::array tasksJSON(const Tasks& tasks);
boost::json::object listJSON(const FHTaskList& list);
boost::json::object eventJSON(const FHEvent& event);

// A table of tasks; `withList` adds the column of each task's list.
void printTasks(Output& out, const Tasks& tasks, bool withList);
void printLists(Output& out, const Lists& lists);

// "added t12  Buy oat milk" and the like: what a command did to one record.
void printDone(Output& out, const std::string& verb, const std::string& id,
               const std::string& title);
// What a delete command shows: the record as it was (taken before the delete, since a record
// the service never saw leaves the store at once), marked "deleted", or the done line.
void printDeleted(Output& out, boost::json::object shown, const std::string& id,
                  const std::string& title);

}  // namespace quillo
