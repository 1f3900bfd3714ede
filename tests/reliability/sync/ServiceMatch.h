// A device's dump set against the service's copy, record by record: the same live lists and
// tasks by remote id, with the same title, completion, star, note, list and parent, and
// nothing left to send; and, for the runs that share lists, the same live shares.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "ServiceSupport.h"

namespace reliability {

namespace json = boost::json;
using e2e::member;

using Records = std::map<std::string, json::object>;

struct Comparison {
  size_t recordsCompared = 0;
  std::vector<std::string> differences;  // empty when the device equals the service
  size_t sharesCompared = 0;             // of those records, the shares
};

inline Records recordsByRemoteID(const json::value& dump, const char* kind) {
  Records out;
  for (const auto& item : dump.at(kind).as_array())
    out[member(item, "remote_id")] = item.as_object();
  return out;
}

inline bool serviceCompleted(const json::object& task) {
  return task.contains("completed_at") && !task.at("completed_at").is_null();
}

// What differs between the ids of two collections ("only on the device: ...").
inline void compareIDs(const Records& local, const Records& service, const std::string& kind,
                       std::vector<std::string>& differences) {
  for (const auto& [id, record] : local)
    if (!service.count(id))
      differences.push_back(kind + " only on the device: " + id + " " + member(record, "title"));
  for (const auto& [id, record] : service)
    if (!local.count(id))
      differences.push_back(kind + " only at the service: " + id + " " + member(record, "title"));
}

inline void compareTask(const std::string& id, const json::object& local,
                        const json::object& service, std::vector<std::string>& differences) {
  auto differ = [&](const char* what, const std::string& mine, const std::string& theirs) {
    if (mine != theirs)
      differences.push_back("task " + id + " " + member(service, "title") + ": " + what +
                            " device=" + mine + " service=" + theirs);
  };
  differ("title", member(local, "title"), member(service, "title"));
  differ("completed", member(local, "completed"), serviceCompleted(service) ? "true" : "false");
  differ("starred", member(local, "starred"), member(service, "starred"));
  differ("note", member(local, "note"),
         service.contains("note") ? member(service, "note") : "null");
  differ("list", member(local, "list"), member(service, "list_id"));
  differ("parent", member(local, "parent"), member(service, "parent_id"));
}

inline Comparison compareWithService(const json::value& dump, const Records& serviceTasks,
                                     const Records& serviceLists) {
  Comparison result;
  auto& differences = result.differences;
  if (dump.at("unsynced_tasks").to_number<int64_t>() != 0)
    differences.push_back("unsynced tasks: " + member(dump, "unsynced_tasks"));
  if (dump.at("pending_deletions").to_number<int64_t>() != 0)
    differences.push_back("pending deletions: " + member(dump, "pending_deletions"));
  const Records tasks = recordsByRemoteID(dump, "tasks");
  const Records lists = recordsByRemoteID(dump, "lists");
  compareIDs(tasks, serviceTasks, "task", differences);
  compareIDs(lists, serviceLists, "list", differences);
  for (const auto& [id, service] : serviceTasks) {
    auto found = tasks.find(id);
    if (found == tasks.end()) continue;
    ++result.recordsCompared;
    compareTask(id, found->second, service, differences);
  }
  for (const auto& [id, service] : serviceLists) {
    auto found = lists.find(id);
    if (found == lists.end()) continue;
    ++result.recordsCompared;
    if (member(found->second, "title") != member(service, "title"))
      differences.push_back("list " + id + ": title device=" + member(found->second, "title") +
                            " service=" + member(service, "title"));
  }
  return result;
}

// The live shares of the dump against the service's ("me/shares" as the device's account reads
// it): the same ids, each of the same list, and accepted or still waiting alike. Counted into
// `result` as records compared.
inline void compareShares(const json::value& dump, const Records& serviceShares,
                          Comparison& result) {
  const Records shares = recordsByRemoteID(dump, "shares");
  for (const auto& [id, share] : shares)
    if (!serviceShares.count(id))
      result.differences.push_back("share only on the device: " + id + " of list " +
                                   member(share, "list"));
  for (const auto& [id, service] : serviceShares) {
    auto found = shares.find(id);
    if (found == shares.end()) {
      result.differences.push_back("share only at the service: " + id + " of list " +
                                   member(service, "resource_id"));
      continue;
    }
    ++result.recordsCompared;
    ++result.sharesCompared;
    auto differ = [&](const char* what, const std::string& mine, const std::string& theirs) {
      if (mine != theirs)
        result.differences.push_back("share " + id + ": " + what + " device=" + mine +
                                     " service=" + theirs);
    };
    differ("list", member(found->second, "list"), member(service, "resource_id"));
    const json::value* acceptedAt = service.if_contains("accepted_at");
    differ("accepted", member(found->second, "accepted"),
           acceptedAt && !acceptedAt->is_null() ? "true" : "false");
  }
}

}  // namespace reliability
