/*
 * Takes one command line from parsing to exit code. Help and commands that need no store return
 * early; the others are checked, may read standard input, select the data folder, and only then
 * set up the host, take the lock and start the session. Failures travel as exceptions:
 * runWithStore discards unsaved edits and finishes the host, then passes them on to runProgram,
 * which turns them into a message and an exit code.
 */
#include "Program.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "CommandError.h"
#include "Commands.h"
#include "DataFolder.h"
#include "HostSetup.h"
#include "ServerSetting.h"
#include "Session.h"

namespace quillo {

namespace {

void printError(const std::string& message) {
  // Standard output is buffered and standard error is not, so without the flush the message could
  // appear ahead of earlier output.
  std::fflush(stdout);
  std::fprintf(stderr, "quillo: %s\n", message.c_str());
}

std::vector<std::string> readStandardInputLines() {
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(std::cin, line)) {
    // getline removes only the '\n', so lines from a CRLF file would otherwise keep a '\r' at
    // their end.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

// The store's part of a run: the lock is held from before the store opens until the end.
int runWithStore(const Invocation& invocation, Output& out) {
  setUpHost(invocation.global);
  // Declared outside the try so that the handler can reach it; it is still null when the lock or
  // the start failed.
  std::unique_ptr<Session> session;
  try {
    auto lock =
        DataFolderLock::acquire(applicationFolder(), DataFolderLock::waitSecondsFromEnvironment());
    applyServerSetting(invocation.global.server);
    session = Session::start();
    CommandRun run{invocation, out, session.get()};
    int code = invocation.command->run(run);
    finishHost();
    return code;
  } catch (...) {
    // Nothing half-done stays behind: the command's edits go unsaved. The engine's reports
    // are written out before the program's own message.
    if (session) session->discard();
    finishHost();
    throw;
  }
}

}  // namespace

int runProgram(const std::vector<std::string>& arguments) {
  try {
    Invocation invocation = parseCommandLine(arguments, commandTable());
    Output out(invocation.global.json, Output::standardOutputWantsColour());
    if (!invocation.command) {
      if (!invocation.wantsHelp) failUsage("a command is needed (see quillo --help)");
      printOverview(out);
      return kExitOK;
    }
    if (invocation.wantsHelp) {
      printCommandHelp(out, *invocation.command);
      return kExitOK;
    }
    if (!invocation.command->usesStore) {
      // These commands get a null session and must not touch it.
      CommandRun run{invocation, out, nullptr};
      return invocation.command->run(run);
    }
    // Runs before standard input is read and the store is opened, so a usage error is reported
    // without waiting for either.
    if (invocation.command->check) invocation.command->check(invocation);
    if (!invocation.command->standardInputOption.empty() &&
        invocation.has(invocation.command->standardInputOption))
      invocation.standardInputLines = readStandardInputLines();
    // Must come before runWithStore, which asks for the application folder and opens the store
    // there.
    selectDataFolder(invocation.global.dataDir);
    return runWithStore(invocation, out);
  } catch (const CommandError& error) {
    printError(error.what());
    return error.exitCode();
  } catch (const std::exception& error) {
    printError(std::string("unexpected failure: ") + error.what());
    return kExitFailure;
  }
}

}  // namespace quillo
