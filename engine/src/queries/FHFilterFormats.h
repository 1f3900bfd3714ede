// The filters of FHFetchRequestFactory that take a record, by the value that fills their
// placeholder: the record's URI, or the null marker for no record. The named-filter dispatch
// passes whatever record it is given; a record of another kind then simply matches nothing.
#pragma once

#include "fhapi/FHPredicate.h"
#include "fhapi/FHStoredObject.h"

namespace fh_queries {

// The record's URI, or the null marker.
FHValue recordArgument(const FHStoredObject* record);

FHPredicateRef openTasksAssignedTo(const FHValue& user);
FHPredicateRef liveSubtasksOf(const FHValue& task);
FHPredicateRef topLevelTasksOfList(const FHValue& list);
FHPredicateRef openTopLevelTasksOfList(const FHValue& list);
FHPredicateRef doneTopLevelTasksOfList(const FHValue& list);

}  // namespace fh_queries
