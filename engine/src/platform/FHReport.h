// The engine's failure reports.
//
// An assertion report ("ALog: %@") records a failed internal condition; an error report
// ("ELog: %@ %@ %@") records a caught failure. Each is made into an FHException (name: the
// report text; reason: the reporting function's signature), thrown and caught at once so a
// debugger breaking on throw stops at the report, and handed to the installed sink — the
// facade's logException, which calls the host's exceptionLogger. The caller then goes on with
// its fallback. Reports never throw and may be made from any thread.
//
//   FH_ASSERT(FHIsMainThread(), "[NSThread isMainThread]", "FHAPI must only be called ...");
//   FH_ALOG("Invalid environment");
//   FH_ELOG("enqueueRequest failed", name, userInfo);
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "fhapi/FHException.h"

using FHExceptionSink = std::function<void(const FHException&)>;

// Where reports go; the facade installs FHAPI::logException. Without a sink reports are dropped.
void FHSetExceptionSink(FHExceptionSink sink);

// Makes the assertion report. `conditionText` may be null: the text is then "ALog: <message>",
// otherwise "ALog: (<conditionText>), <message>".
void FHReportAssertion(const char* conditionText, std::string_view message, const char* signature);
// Makes the error report "ELog: <message> <value1> <value2>"; pass "(null)" for a missing value.
void FHReportError(std::string_view message, std::string_view value1, std::string_view value2,
                   const char* signature);

#define FH_ALOG(message) FHReportAssertion(nullptr, (message), __PRETTY_FUNCTION__)
#define FH_ASSERT(condition, conditionText, message)                          \
  do {                                                                        \
    if (!(condition)) FHReportAssertion((conditionText), (message), __PRETTY_FUNCTION__); \
  } while (0)
#define FH_ELOG(message, value1, value2) \
  FHReportError((message), (value1), (value2), __PRETTY_FUNCTION__)
