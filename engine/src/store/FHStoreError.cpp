/*
 * Builds an error's readable text, recursing into its detailed errors so that nested ones follow,
 * separated by semicolons.
 */
#include "fhapi/FHStoreError.h"

std::string FHStoreError::description() const {
  std::string out = "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" +
                    localizedDescription + "\"";
  if (!validationKey.empty()) out += " (key " + validationKey + ")";
  for (auto& detail : detailedErrors) out += "; " + detail.description();
  return out;
}
