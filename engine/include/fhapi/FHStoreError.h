// FHStoreError: why a store operation (open, fetch, save) failed.
//
// Validation failures of a save carry the domain kFHStoreErrorDomain with the code of one
// validation error, or kFHValidationMultipleErrorsError with every single error in
// detailedErrors. A plain value.
#pragma once

#include <string>
#include <vector>

#include "fhapi/FHValue.h"

inline constexpr const char* kFHStoreErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* kFHSQLiteErrorDomain = "FHSQLiteErrorDomain";

enum FHStoreErrorCode : int {
  kFHValidationTypeMismatchError = 1550,      // a value of the wrong kind for its attribute
  kFHValidationRelationshipError = 1551,      // a related record of the wrong entity or context
  kFHValidationMultipleErrorsError = 1560,    // several; see detailedErrors
  kFHStoreOpenError = 256,                    // the store file cannot be opened or read
  kFHStoreIncompatibleVersionError = 134100,  // written by a model this one cannot read
  kFHStoreSaveError = 134030,                 // the store refused the write
  kFHStoreFetchError = 134060,
  kFHStoreObjectNotFoundError = 133000,  // no record with that identifier
};

struct FHStoreError {
  std::string domain = kFHStoreErrorDomain;
  int code = 0;
  std::string localizedDescription;
  // Validation details: the attribute, the rule that failed and the record's description.
  std::string validationKey;
  std::string validationPredicate;
  std::string validationObjectDescription;
  std::vector<FHStoreError> detailedErrors;
  FHValue::Dictionary userInfo;

  std::string description() const;
};
