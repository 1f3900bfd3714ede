// The commands of quillo, one function each, grouped in files by what they work on.
#pragma once

#include <vector>

#include "CommandLine.h"
#include "Output.h"

namespace quillo {

class Session;

struct CommandRun {
  const Invocation& invocation;
  Output& out;
  Session* session;  // nullptr for commands that do not use the store
};

// The command table: words, usage, help and the function of every command.
const std::vector<CommandSpec>& commandTable();

// StatusCommand.cpp
int runStatus(CommandRun& run);
// ListCommands.cpp
int runLists(CommandRun& run);
int runListAdd(CommandRun& run);
int runListRename(CommandRun& run);
int runListDelete(CommandRun& run);
int runListMove(CommandRun& run);
// TasksCommand.cpp
int runTasks(CommandRun& run);
void checkTasks(const Invocation& invocation);
// TaskCommands.cpp
int runAdd(CommandRun& run);
void checkAdd(const Invocation& invocation);
void checkEdit(const Invocation& invocation);
int runDone(CommandRun& run);
int runReopen(CommandRun& run);
int runStar(CommandRun& run);
int runUnstar(CommandRun& run);
int runEdit(CommandRun& run);
int runDelete(CommandRun& run);
// OrderingCommands.cpp
int runMove(CommandRun& run);
// RemindCommand.cpp
int runRemind(CommandRun& run);
void checkRemind(const Invocation& invocation);
// SettingsCommand.cpp
int runSettings(CommandRun& run);
void checkSettings(const Invocation& invocation);
// SyncCommands.cpp
int runSync(CommandRun& run);
int runPush(CommandRun& run);
// AccountCommands.cpp
int runSignup(CommandRun& run);
int runLogin(CommandRun& run);
int runLogout(CommandRun& run);
int runDeleteAccount(CommandRun& run);
int runForgotPassword(CommandRun& run);
// ProfileCommands.cpp
int runProfileName(CommandRun& run);
int runProfileEmail(CommandRun& run);
int runProfilePassword(CommandRun& run);
int runProfileAvatar(CommandRun& run);
// ShareCommands.cpp
int runShare(CommandRun& run);
int runShares(CommandRun& run);
int runAccept(CommandRun& run);
int runUnshare(CommandRun& run);
// EventsCommand.cpp
int runEvents(CommandRun& run);
// ImportLegacyCommand.cpp
int runImportLegacy(CommandRun& run);
void checkImportLegacy(const Invocation& invocation);
// HelpCommand.cpp
int runHelp(CommandRun& run);
void printOverview(Output& out);
void printCommandHelp(Output& out, const CommandSpec& command);
// DemoCommand.cpp
int runDemo(CommandRun& run);
// ServiceWalkthrough.cpp
int runServiceWalkthrough(CommandRun& run);

}  // namespace quillo
