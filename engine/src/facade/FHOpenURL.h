// Opening a URL for the user with the desktop's own handler.
#pragma once

#include <string>

// True for an absolute http or https URL without spaces or control characters; anything else
// is reported (an error report) and false.
bool FHIsOpenableURL(const std::string& url);
// Starts "xdg-open" with `url` as its only argument (no shell) and reaps it in the
// background; false, after an error report, when it could not be started.
bool FHOpenURLWithDesktop(const std::string& url);
