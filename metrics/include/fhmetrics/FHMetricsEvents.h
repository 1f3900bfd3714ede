// The names of the events the application tracks, and the property keys it may add.
//
// Pass one of these to FHMetrics::track(); the texts are what the collector receives, so they
// never change once released.
#pragma once

#include "fhmetrics/FHMetricsExport.h"

// Event names.
FHMETRICS_EXPORT extern const char* const kFHMetricsEventAccountBackground;
// The second const fixes the pointer itself, so no caller can make a name stand for another text.
// In C++ it would also give the constant internal linkage, which is why extern is needed for all
// users to share one definition.
FHMETRICS_EXPORT extern const char* const kFHMetricsEventAccountClose;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventAccountMenu;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventAccountPreferences;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventAccountSettings;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventActivitySelect;
// The quit handler writes the pending events to the backlog, and the tracker's destructor does
// not. An event meant to mark the end therefore has to be tracked before macAppWillQuit() runs, or
// it can be lost with the memory.
FHMETRICS_EXPORT extern const char* const kFHMetricsEventAppClosed;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventAppOpen;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventAppPullDownToSync;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventAppSync;
// Using the constant lets the compiler catch a misspelt name; track() takes any text, so a
// misspelt literal would be recorded as an event of its own.
FHMETRICS_EXPORT extern const char* const kFHMetricsEventListCreated;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventListDeleted;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventListEdit;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventListSelect;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventListShare;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventListShareContacts;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventListShareDone;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventListShareFB;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventListShareInsertEmail;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventListShareInviteFriends;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventListShareMembers;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventListShareRecents;
// A call of track() records one event with one name. Steps and outcomes that are to be told apart
// need separate names, as here with the plain, Cancel and Confirm forms.
FHMETRICS_EXPORT extern const char* const kFHMetricsEventListShareRemove;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventListShareRemoveCancel;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventListShareRemoveConfirm;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventListShareSendInvite;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventNoteCreated;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventSubtaskCreated;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventSubtaskDeleted;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventSubtaskDone;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventSubtaskReopen;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventSubtaskTitleChanged;
// To compare a name with other text, use strcmp() or std::string_view: == on two const char*
// values compares addresses, and equal texts may lie at different ones.
FHMETRICS_EXPORT extern const char* const kFHMetricsEventTaskCreated;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventTaskDeleted;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventTaskDetailClose;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventTaskDetailOpen;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventTaskDone;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventTaskDueDate;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventTaskNoteMax;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventTaskNoteMin;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventTaskRecurring;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventTaskReminderCreated;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventTaskReopen;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventTaskSelect;
// Opposite changes have a name each, like TaskDone and TaskReopen, so the caller picks the name by
// the new state instead of adding a property.
FHMETRICS_EXPORT extern const char* const kFHMetricsEventTaskStarred;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventTaskTitleChanged;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventTaskUnstarred;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventUserDeleted;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventUserLoginClickForgotPW;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventUserLoginClickOK;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventUserLoginEnterEmail;
// The name tells only that the event took place. Whatever a caller adds as a property is written
// to the backlog on disk and posted, so entered text should stay out of it.
FHMETRICS_EXPORT extern const char* const kFHMetricsEventUserLoginEnterPW;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventUserLoginFBConnect;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventUserSignupButton;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventUserSignupClickOK;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventUserSignupEnterEmail;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventUserSignupEnterName;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventUserSignupEnterPW;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventUserSignupFBConnect;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventUserSignupPicChoose;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventUserSignupPicSkip;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventUserSignupPicTake;
FHMETRICS_EXPORT extern const char* const kFHMetricsEventUserSignupTryquillo;

// Property keys.
FHMETRICS_EXPORT extern const char* const kFHMetricsPropertyListID;
// Keys go into the dictionary given to track() beside the name, and the compiler does not check
// which key suits which event. "uid" and "session" cannot be used for a caller's own values,
// because track() replaces them.
FHMETRICS_EXPORT extern const char* const kFHMetricsPropertyTaskID;
