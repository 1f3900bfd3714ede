// Feeds arbitrary batch answers to the answer parser, against a batch of the operations a sync
// sends (writes, reads, deletions): it must never crash, and every answered change must point
// back at the operation it answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <boost/json.hpp>

#include "fhapi/FHChange.h"
#include "fhapi/FHRequest.h"

namespace {

std::vector<FHChange::Ptr> sentChanges() {
  auto change = [](std::optional<std::string> id, const char* method, const char* url) {
    return FHChange::changeWithRemoteID(std::move(id), "localId:Mac:u:Task:1", method, url, false,
                                        {{"title", "t"}}, nullptr, "M");
  };
  return {change(std::nullopt, "POST", "me/tasks"), change("T1", "PUT", "T1"),
          change(std::nullopt, "GET", "me/tasks"), change("T2", "DELETE", "T2")};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  boost::system::error_code error;
  boost::json::value answer = boost::json::parse(input, error);
  if (error) return 0;
  auto sent = sentChanges();
  auto request = FHRequest::requestBatchSyncChanges(sent);
  if (!request) std::abort();
  request->setJsonResponseObject(std::move(answer));
  FHRequest::parseBatchAnswer(request);
  for (const auto& answered : request->changes()) {
    if (!answered || !answered->sentChange()) std::abort();
    bool known = false;
    for (const auto& s : sent) known = known || answered->sentChange() == s;
    if (!known) std::abort();
    (void)answered->description();
  }
  return 0;
}
