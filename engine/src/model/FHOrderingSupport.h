// Sorting children by their manual position for the parents' orderable-children lists.
#pragma once

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace fh_ordering {

// Sorts records by orderIndex(), keeping equal ones in their order. Each index is read once:
// a read looks the attribute up by name, which costs far more than comparing two doubles, and a
// list is sorted again at every move.
template <class T>
void sortByPosition(std::vector<std::shared_ptr<T>>& records) {
  std::vector<std::pair<double, std::shared_ptr<T>>> keyed;
  keyed.reserve(records.size());
  for (auto& record : records) keyed.emplace_back(record->orderIndex(), std::move(record));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < keyed.size(); ++i) records[i] = std::move(keyed[i].second);
}

}  // namespace fh_ordering
