// Every command of quillo: its words, usage forms, help texts, options and function. The
// overview of quillo --help and each command's --help are printed from here, and README.md
// shows the same usage lines.
#include "Commands.h"

namespace quillo {

namespace {

// These three are shared by "list move" and "move". Both name them again as plain strings in
// oneRequired, so a new name has to be changed there too, or has() would never find it.
const OptionSpec kTop{"--top", 0, "", "to the top"};
const OptionSpec kBottom{"--bottom", 0, "", "to the bottom"};
// Its ID is a value of the option and does not count as an argument: "move 7 --after 3" has the
// one argument "7".
const OptionSpec kAfter{"--after", 1, "ID", "right after that one"};

// A std::string, so that texts can be joined to it with +. It and the options above are built at
// program start, so commandTable() must not be called from another file's static initializers,
// which may run earlier. It ends without a newline; whoever adds text brings one.
const std::string kDayHelp =
    "DAY is today, tomorrow, yesterday, a weekday (the next one: friday or fri) or YYYY-MM-DD.";

// Designated initializers have to keep the order in which CommandSpec declares its fields. A field
// left out takes its default: no arguments, no options, no check, and the store is used. The names
// in exclusive and oneRequired must be spelled exactly as in options, because checkShape looks
// them up as strings and a misspelt one would never count as given.
std::vector<CommandSpec> makeTable() {
  std::vector<CommandSpec> table;
  // The one empty usage stands for the bare command; without it no usage line would be made. With
  // maxArguments left at 0, "quillo status x" is refused.
  table.push_back({
      .words = {"status"},
      .usages = {""},
      .summary = "who you are (the account's address), where the data lives, what it holds, the "
                 "last sync",
      .details = "Shows the current user (registered or not, logged in or not), the store file, "
                 "the number of lists, open and done tasks and reminders, the service the "
                 "folder syncs with, when the data was last synced and what still waits to be "
                 "sent.",
      .run = runStatus,
  });
  // A command word of its own: words are compared whole, so "lists" never meets the two-word
  // commands that begin with "list".
  table.push_back({
      .words = {"lists"},
      .usages = {""},
      .summary = "your lists in their order, with the inbox and their open tasks",
      .details = "The inbox holds the tasks of no list; its id is \"inbox\".",
      .run = runLists,
  });
  // The title is a single argument and has to be quoted: "list add Buy milk" brings two and is
  // refused, naming 'milk'.
  table.push_back({
      .words = {"list", "add"},
      .usages = {"TITLE"},
      .summary = "make a list (at the bottom); prints its id",
      .minArguments = 1,
      .maxArguments = 1,
      .run = runListAdd,
  });
  // Both counts are 2, so an ID without a title is refused as needing more arguments, and an
  // unquoted two-word title as one argument too many.
  table.push_back({
      .words = {"list", "rename"},
      .usages = {"ID TITLE"},
      .summary = "give a list another title",
      .minArguments = 2,
      .maxArguments = 2,
      .run = runListRename,
  });
  table.push_back({
      .words = {"list", "delete"},
      .usages = {"ID"},
      .summary = "delete a list and its tasks",
      .minArguments = 1,
      .maxArguments = 1,
      .run = runListDelete,
  });
  // The place is an option and not an argument, so one argument is enough, while oneRequired makes
  // sure that exactly one place is given.
  table.push_back({
      .words = {"list", "move"},
      .usages = {"ID --top|--bottom|--after ID"},
      .summary = "move a list among your lists",
      .minArguments = 1,
      .maxArguments = 1,
      .options = {kTop, kBottom, kAfter},
      .oneRequired = {"--top", "--bottom", "--after"},
      .run = runListMove,
  });
  // An exclusive group allows none of its options as well, which is the plain "quillo tasks";
  // oneRequired would refuse that. The parser takes any text as NAME.
  table.push_back({
      .words = {"tasks"},
      .usages = {"[--list ID | --smart NAME | --subtasks ID]"},
      .summary = "open tasks: of every list, of one list, of a smart list, or a task's subtasks",
      .details = "Without an option: the open tasks of the inbox and of every list, list by "
                 "list.\nNAME is one of inbox, today (overdue ones too), tomorrow, week (up to "
                 "six days ahead), later, overdue, starred, assigned, done, trash.\n--subtasks "
                 "lists the subtasks of a task, done or not.",
      .options = {{"--list", 1, "ID", "the open tasks of one list (or of the inbox), in order"},
                  {"--smart", 1, "NAME", "a smart list, in its display order"},
                  {"--subtasks", 1, "ID", "the subtasks of a task"}},
      .exclusive = {{"--list", "--smart", "--subtasks"}},
      .run = runTasks,
      .check = checkTasks,
  });
  // minArguments stays 0 because the --stdin form has no title, so the parser also lets a bare
  // "quillo add" through. --stdin is paired with each option it cannot go with: one group holding
  // them all would also forbid --due together with --star. --list is in no pair with --stdin, as
  // both may be given. standardInputOption has the lines read before the folder is locked.
  table.push_back({
      .words = {"add"},
      .usages = {"TITLE [--list ID | --parent ID] [--due DAY] [--star] [--note TEXT] "
                 "[--every N UNIT]",
                 "--stdin [--list ID]"},
      .summary = "add a task (to the inbox unless told); prints its id",
      .details = "--stdin adds one task per line of standard input, all in one save.\n" + kDayHelp +
                 "\nUNIT is day, week, month or year: --every 2 week repeats "
                 "fortnightly.",
      .maxArguments = 1,
      .options = {{"--list", 1, "ID", "into this list (or inbox)"},
                  {"--parent", 1, "ID", "as a subtask of that task"},
                  {"--due", 1, "DAY", "due on that day"},
                  {"--star", 0, "", "starred"},
                  {"--note", 1, "TEXT", "with a note"},
                  {"--every", 2, "N UNIT", "repeating every N days, weeks, months or years"},
                  {"--stdin", 0, "", "one task per line of standard input"}},
      .exclusive = {{"--list", "--parent"},
                    {"--stdin", "--parent"},
                    {"--stdin", "--due"},
                    {"--stdin", "--star"},
                    {"--stdin", "--note"},
                    {"--stdin", "--every"}},
      .run = runAdd,
      .check = checkAdd,
      .standardInputOption = "--stdin",
  });
  // Runs in step with oneTaskRuns below: entry i of one belongs to entry i of the other, such as
  // "star" and runStar at 2. An entry added or moved in one needs the same in the other, or a word
  // would run another command's function.
  const std::pair<const char*, const char*> oneTaskChanges[] = {
      {"done", "mark a task done"},
      {"reopen", "mark a done task open again"},
      {"star", "star a task"},
      {"unstar", "take the star off a task"},
  };
  int (*const oneTaskRuns[])(CommandRun&) = {runDone, runReopen, runStar, runUnstar};
  for (size_t i = 0; i < std::size(oneTaskChanges); ++i) {
    table.push_back({
        .words = {oneTaskChanges[i].first},
        .usages = {"ID"},
        .summary = oneTaskChanges[i].second,
        .minArguments = 1,
        .maxArguments = 1,
        .run = oneTaskRuns[i],
    });
  }
  // Each change is optional, so "edit 7" alone passes the parser. The two groups are separate:
  // "--due friday --inbox" is allowed, "--list 3 --inbox" is not. Because --note "" counts as
  // given, an empty note can be told from no --note at all.
  table.push_back({
      .words = {"edit"},
      .usages = {"ID [--title TITLE] [--due DAY | --no-due] [--note TEXT] [--list ID | --inbox]"},
      .summary = "change a task; --list and --inbox move it (with its subtasks)",
      .details = kDayHelp + "\nAn empty --note \"\" removes the note.",
      .minArguments = 1,
      .maxArguments = 1,
      .options = {{"--title", 1, "TITLE", "the new title"},
                  {"--due", 1, "DAY", "the new due day"},
                  {"--no-due", 0, "", "no due day"},
                  {"--note", 1, "TEXT", "the new note"},
                  {"--list", 1, "ID", "move it into that list"},
                  {"--inbox", 0, "", "move it into the inbox"}},
      .exclusive = {{"--due", "--no-due"}, {"--list", "--inbox"}},
      .run = runEdit,
      .check = checkEdit,
  });
  // Takes one ID per call; "delete 7 8" is refused as a whole, before the first one is touched.
  table.push_back({
      .words = {"delete"},
      .usages = {"ID"},
      .summary = "delete a task with its subtasks and reminders",
      .details = "Deleted tasks the service knows of show in tasks --smart trash until it has "
                 "heard of the deletion (when they are not starred); a task it never saw goes "
                 "at once.",
      .minArguments = 1,
      .maxArguments = 1,
      .run = runDelete,
  });
  // Has the same shape as "list move". The two do not collide: for "move 7 --top" the two-word
  // search compares "move 7", finds nothing, and the one-word search then finds this entry.
  table.push_back({
      .words = {"move"},
      .usages = {"ID --top|--bottom|--after ID"},
      .summary = "move a task among the open tasks of its list (a subtask among its siblings)",
      .minArguments = 1,
      .maxArguments = 1,
      .options = {kTop, kBottom, kAfter},
      .oneRequired = {"--top", "--bottom", "--after"},
      .run = runMove,
  });
  // The counts span both forms: "remind 7 --off" has 1 argument, "remind 7 09:30" has 2 and
  // "remind 7 friday 09:30" has 3. The parser therefore cannot refuse "remind 7" without a time.
  table.push_back({
      .words = {"remind"},
      .usages = {"ID AT", "ID --off"},
      .summary = "remind of a task at a local date and time, or no longer",
      .details = "AT is [DAY] HH:MM, today when DAY is left out. " + kDayHelp +
                 "\nA new reminder replaces the task's earlier one.",
      .minArguments = 1,
      .maxArguments = 3,
      .options = {{"--off", 0, "", "remove the task's reminder"}},
      .run = runRemind,
      .check = checkRemind,
  });
  // The number of arguments chooses what is asked: none for all settings, one for a single key,
  // two to set it. A value that begins with a dash and a letter has to follow "--", or it is read
  // as an option.
  table.push_back({
      .words = {"settings"},
      .usages = {"[KEY [VALUE]]"},
      .summary = "show the settings, one of them, or set one",
      .details = "The settings belong to the account and are synced with it: smart-list "
                 "visibility, sounds, notifications, the inbox's name (inbox_name), where new "
                 "tasks go (new_task_location: top or bottom) and more.",
      .maxArguments = 2,
      .run = runSettings,
      .check = checkSettings,
  });
  // The service is chosen by the global --server, which the first pass takes out, so it is not
  // listed as an option here.
  table.push_back({
      .words = {"sync"},
      .usages = {""},
      .summary = "send your edits to the account's service and bring its changes here",
      .details = "Needs an account that is logged in. The service is the folder's --server "
                 "setting. On a terminal a line shows the slices of up to 50 changes sent and "
                 "the records applied; the edits of a failed sync stay and go with the next "
                 "one. When the service asked for a pause between syncs, the sync waits for it.",
      .run = runSync,
  });
  table.push_back({
      .words = {"push"},
      .usages = {""},
      .summary = "send your edits only, without reading the service's changes",
      .details = "Like sync, but only the edits made here are sent.",
      .run = runPush,
  });
  // Shared by every command below that asks for a password. checkShape looks for this very name to
  // decide that a surplus argument may be a password and must not be printed, so renaming it here
  // alone would bring such words into the error message.
  const OptionSpec passwordStdin{"--password-stdin", 0, "",
                                 "read the password from standard input, not the terminal"};
  // Not used by "profile password", which reads two lines and describes them itself.
  const std::string passwordHelp =
      "The password is typed on the terminal without echo; with --password-stdin it is the "
      "first line of standard input (its newline taken off). It is never taken from the "
      "command line.";
  // NAME is one argument: an unquoted first and last name make three arguments, and the refusal
  // does not repeat the third, since this command has --password-stdin.
  table.push_back({
      .words = {"signup"},
      .usages = {"EMAIL NAME [--password-stdin]"},
      .summary = "make an account with the lists and tasks of this folder, then sync",
      .details = "The lists and tasks made here without an account go into the new account, "
                 "the starter lists too. The password is asked twice on the terminal. " +
                 passwordHelp + "\nThe service is the folder's --server setting.",
      .minArguments = 2,
      .maxArguments = 2,
      .options = {passwordStdin},
      .run = runSignup,
  });
  // With a maximum of 1, a password typed after EMAIL is refused without being shown. The --yes of
  // the help text is global and reaches the command as SheetAnswer::Confirm.
  table.push_back({
      .words = {"login"},
      .usages = {"EMAIL [--password-stdin]"},
      .summary = "log in to an account, keeping the lists and tasks made here, then sync",
      .details = "What was made here without an account goes into the account; starter lists "
                 "that hold no task are dropped. A folder of another account starts afresh "
                 "with the account's data (refused while it holds that account's unsent edits, "
                 "unless --yes drops them). " +
                 passwordHelp,
      .minArguments = 1,
      .maxArguments = 1,
      .options = {passwordStdin},
      .run = runLogin,
  });
  // --yes and --no are missing from the options on purpose: takeGlobalOptions removes them before
  // a command's own options are read, so an entry here would never be matched. With neither, the
  // answer stays Ask.
  table.push_back({
      .words = {"logout"},
      .usages = {""},
      .summary = "send what is unsent, then log out; the folder starts again without an account",
      .details = "When the edits cannot be sent (no service, a failing one, a sync under way) "
                 "the question is asked: --yes logs out anyway and drops them, --no (and no "
                 "terminal to ask on) keeps the session and its edits, with exit code 1.",
      .run = runLogout,
  });
  // Takes no argument at all, so any word after it counts as a possible password and is left out
  // of the error.
  table.push_back({
      .words = {"delete-account"},
      .usages = {"[--password-stdin]"},
      .summary = "delete the account on the service, with its lists and tasks",
      .details = "Asks for the account's password. " + passwordHelp,
      .options = {passwordStdin},
      .run = runDeleteAccount,
  });
  // LIST comes before EMAIL; the parser checks only that there are two arguments, not which is
  // which.
  table.push_back({
      .words = {"share"},
      .usages = {"LIST EMAIL"},
      .summary = "share a list with someone; prints the share's id",
      .details = "A list the service has not seen yet is synced first. The invitation waits "
                 "until the other account accepts it (quillo accept).",
      .minArguments = 2,
      .maxArguments = 2,
      .run = runShare,
  });
  // The maximum of 1 with no minimum serves both forms: all shares, or those of one list.
  table.push_back({
      .words = {"shares"},
      .usages = {"[LIST]"},
      .summary = "the shares of a list, or all of them: sent and received, waiting or accepted",
      .details = "Invitations to this account arrive with a sync.",
      .maxArguments = 1,
      .run = runShares,
  });
  table.push_back({
      .words = {"accept"},
      .usages = {"SHARE"},
      .summary = "accept an invitation to a list, then sync so the list is here",
      .minArguments = 1,
      .maxArguments = 1,
      .run = runAccept,
  });
  table.push_back({
      .words = {"unshare"},
      .usages = {"SHARE"},
      .summary = "end a share (or turn an invitation down)",
      .minArguments = 1,
      .maxArguments = 1,
      .run = runUnshare,
  });
  // "profile" is no command by itself: typed alone, it is answered with the second words of these
  // entries in table order: name, email, password, avatar.
  table.push_back({
      .words = {"profile", "name"},
      .usages = {"NAME"},
      .summary = "change the account's name",
      .minArguments = 1,
      .maxArguments = 1,
      .run = runProfileName,
  });
  // The new address is the only argument; the password has no place on the line, and a second word
  // is refused without being printed.
  table.push_back({
      .words = {"profile", "email"},
      .usages = {"ADDRESS [--password-stdin]"},
      .summary = "change the account's e-mail address (asks for the password)",
      .details = passwordHelp,
      .minArguments = 1,
      .maxArguments = 1,
      .options = {passwordStdin},
      .run = runProfileEmail,
  });
  // Has no arguments, so neither the current nor the new password can be given on the command
  // line.
  table.push_back({
      .words = {"profile", "password"},
      .usages = {"[--password-stdin]"},
      .summary = "change the account's password (asks for the current and the new one)",
      .details = "On the terminal the new password is asked twice. With --password-stdin the "
                 "first line of standard input is the current password and the second the new "
                 "one.",
      .options = {passwordStdin},
      .run = runProfilePassword,
  });
  // Has no check function, so nothing about FILE is tested before the command itself runs.
  table.push_back({
      .words = {"profile", "avatar"},
      .usages = {"FILE"},
      .summary = "make a PNG picture the account's picture",
      .minArguments = 1,
      .maxArguments = 1,
      .run = runProfileAvatar,
  });
  table.push_back({
      .words = {"forgot-password"},
      .usages = {"EMAIL"},
      .summary = "have the service mail a link to set a new password",
      .minArguments = 1,
      .maxArguments = 1,
      .run = runForgotPassword,
  });
  table.push_back({
      .words = {"events"},
      .usages = {""},
      .summary = "the activity of shared lists (it arrives with a sync)",
      .run = runEvents,
  });
  // The file is given by option only: "import-legacy old.db" is refused, since maxArguments is 0.
  // Without --from, the command has to tell the default file from a given one by has() or
  // optionalValue().
  table.push_back({
      .words = {"import-legacy"},
      .usages = {"[--from FILE]"},
      .summary = "bring the lists and tasks of the previous Quillo's database here, once",
      .details = "FILE is by default ~/Library/Quillo/quillo.db of your user; it is only read. "
                 "Once done (or found needless), the import is not done again: a second run "
                 "imports nothing and says why, and the folder never puts the same data into "
                 "one account twice, not even after a logout and a login. When the previous "
                 "Quillo was logged in to an account, nothing is imported: that account's data "
                 "come with its sync.\nThe imported lists and tasks are this folder's own, as "
                 "if made here: an account's next quillo sync sends them. On a terminal a line "
                 "shows the rows read.",
      .options = {{"--from", 1, "FILE", "import this database file instead"}},
      .run = runImportLegacy,
      .check = checkImportLegacy,
  });
  // usesStore is false because the session lives in a temporary folder; the user's own data folder
  // is not opened for it.
  table.push_back({
      .words = {"demo"},
      .usages = {""},
      .summary = "a short guided session in a temporary folder",
      .details = "Runs a few commands of a new user (lists, tasks due today and tomorrow, a "
                 "star, a reorder, the smart lists) and prints each with what it printed.",
      .run = runDemo,
      .usesStore = false,
  });
  // Like the demo, it runs without opening the data folder, so it works whatever state that folder
  // is in.
  table.push_back({
      .words = {"service-walkthrough"},
      .usages = {""},
      .summary = "for developers: the engine's request layer against quillo-devserver",
      .details = "Starts quillo-devserver beside this program, signs up a test account, makes a "
                 "list and a task through the request layer and reads them back.",
      .run = runServiceWalkthrough,
      .usesStore = false,
  });
  // Two arguments are allowed because a command may have two words: "help list add" arrives as
  // {"list", "add"}. Options of the other command are not known here, so "help add --star" is
  // refused.
  table.push_back({
      .words = {"help"},
      .usages = {"[COMMAND]"},
      .summary = "this overview, or the help of one command",
      .maxArguments = 2,
      .run = runHelp,
      .usesStore = false,
  });
  return table;
}

}  // namespace

// Built once, on the first call, and never freed. The CommandSpec pointers kept in an Invocation
// thus stay valid until the program ends, even while static objects are being destroyed. The table
// is const, so no entry can move after that.
const std::vector<CommandSpec>& commandTable() {
  static const auto* table = new std::vector<CommandSpec>(makeTable());
  return *table;
}

}  // namespace quillo
