// quillo events: the activity stream (events arrive with a sync; their rendering comes later,
// so the stored message is shown as it is).
#include <boost/json/array.hpp>

#include "CommandError.h"
#include "Commands.h"
#include "RecordViews.h"
#include "Session.h"
#include "ShortIDs.h"
#include "fhapi/FHPredicate.h"

namespace quillo {

int runEvents(CommandRun& run) {
  auto events = FHEvent::fetchEntitiesWithPredicate(
      FHPredicate::predicateWithFormat("deletedAt == NULL"),
      {FHSortDescriptor::sortDescriptorWithKey("orderIndexDouble", false)},
      &run.session->context());
  if (run.out.json()) {
    boost::json::array out;
    for (const auto& event : events) out.push_back(eventJSON(*event));
    run.out.document(out);
    return kExitOK;
  }
  if (events.empty()) {
    run.out.line("no events yet (they arrive with a sync of an account)");
    return kExitOK;
  }
  Table table({{"ID"}, {"", false, false}, {"MESSAGE"}});
  for (const auto& event : events)
    table.addRow({{shortID(*event), Style::Cyan},
                  {event->isRead() ? "" : "•", Style::Yellow},
                  {event->localizedMessage().value_or("")}});
  table.print(run.out);
  return kExitOK;
}

}  // namespace quillo
