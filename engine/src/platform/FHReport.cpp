#include "platform/FHReport.h"
#include "platform/FHNoDestructor.h"

#include <mutex>
#include <string>

namespace {

// A static inside a function is made on first use, so reports made during static initialisation
// find it ready.
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

FHExceptionSink& sink() {
  static FHNoDestructor<FHExceptionSink> s;
  return *s;
}

void deliver(std::string text, const char* signature) {
  FHExceptionSink target;
  {
    // The sink is copied under the lock and called outside it: a sink that itself reports or
    // installs another would otherwise deadlock on this mutex.
    std::lock_guard lock(sinkMutex());
    target = sink();
  }
  FHException report{std::move(text), signature ? signature : "", std::nullopt};
  try {
    throw report;
  } catch (const FHException& caught) {
    if (!target) return;
    try {
      target(caught);
    } catch (...) {
      // The host's logger must not take the engine down with it.
    }
  }
}

// Building the text may run out of memory; a report must still never throw.
template <typename Build>
void deliverSafely(Build build, const char* signature) noexcept {
  try {
    deliver(build(), signature);
  } catch (...) {
  }
}

}  // namespace

void FHSetExceptionSink(FHExceptionSink s) {
  std::lock_guard lock(sinkMutex());
  sink() = std::move(s);
}

void FHReportAssertion(const char* conditionText, std::string_view message, const char* signature) {
  deliverSafely(
      [&] {
        std::string text = "ALog: ";
        if (conditionText) {
          text += "(";
          text += conditionText;
          text += "), ";
        }
        text += message;
        return text;
      },
      signature);
}

void FHReportError(std::string_view message, std::string_view value1, std::string_view value2,
                   const char* signature) {
  deliverSafely(
      [&] {
        std::string text = "ELog: ";
        text += message;
        text += ' ';
        text += value1;
        text += ' ';
        text += value2;
        return text;
      },
      signature);
}
