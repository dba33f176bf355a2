// The command line: subcommands and their options, parsed with CLI11, and the
// one way every subcommand reports a failure.
#include "server/command.h"

#include <CLI/CLI.hpp>

#include "host/core.h"
#include "server/serve.h"
#include "server/users.h"

namespace server {
namespace {

// The --dir option, the same on every subcommand.
void addDirOption(CLI::App& command, Options& options) {
  // CLI11 keeps a reference to options.dir and writes it during the parse, so the Options must
  // still exist then. The subcommands can share the field because only one of them runs.
  command.add_option("--dir", options.dir, "data directory (else $TXPAGER_DIR, else the XDG one)")
      ->type_name("DIR");
}

}  // namespace

// Catch what a subcommand throws and print it as one line.
int guarded(std::ostream& err, const std::function<int()>& work) {
  // All three handlers print the same form of line and fall through to the return of 2; otherwise
  // the result is the work's own.
  try {
    return work();
  } catch (const CommandError& error) {
    err << "txpager: " << error.what() << "\n";
  } catch (const host::StartupError& error) {
    err << "txpager: " << error.what() << "\n";
  } catch (const std::exception& error) {
    err << "txpager: " << error.what() << "\n";
  }
  return 2;
}

// Declare the subcommands, parse, and run the one that was given.
int runCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  // Declared before the app, which holds references to its fields.
  Options options;
  CLI::App app("A text-file library for bulletin-board callers, and its host.", "txpager");
  // Exactly one subcommand must be given; the dispatch at the end relies on it.
  app.require_subcommand(1);

  CLI::App* local = app.add_subcommand("local", "one caller on this terminal, at the host menu");
  addDirOption(*local, options);
  local->add_flag("--guest", options.guest, "log on as a guest instead of the operator");
  local->add_flag("--no-ansi", options.noAnsi, "a terminal without ANSI");
  // Each --module takes one value, so a word after it is not swallowed as a second module; more
  // modules need the option again.
  local->add_option("--module", options.modules, "load another module (repeatable)")
      ->type_name("FILE")
      ->allow_extra_args(false);

  CLI::App* view = app.add_subcommand("view", "show one file in the pager on this terminal");
  view->add_option("FILE", options.file, "the file, taken against the working directory")
      ->required();
  addDirOption(*view, options);
  view->add_flag("--no-ansi", options.noAnsi, "a terminal without ANSI");

  CLI::App* catalogue = app.add_subcommand("catalogue", "list or change the catalogue");
  catalogue->require_subcommand(1);
  addDirOption(*catalogue, options);
  CLI::App* list = catalogue->add_subcommand("list", "the entries, numbered as callers see them");
  CLI::App* add = catalogue->add_subcommand("add", "add an entry, or replace its description");
  add->add_option("PATH", options.path, "the file, taken against the data directory")->required();
  // The words arrive separately and addEntry joins them with single spaces, so the description
  // needs no quotes.
  add->add_option("DESCRIPTION", options.description, "the description, one or more words")
      ->required();
  CLI::App* remove = catalogue->add_subcommand("delete", "delete the entry of a path");
  remove->add_option("PATH", options.path, "the catalogued path")->required();
  // Options that an action does not know are passed up to catalogue, so --dir may also follow the
  // action, as in "catalogue list --dir DIR".
  for (CLI::App* action : {list, add, remove}) action->fallthrough();

  ServeOptions serveOptions;
  CLI::App* serve = declareServe(app, serveOptions);
  UserOptions userOptions;
  CLI::App* user = declareUser(app, userOptions);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 reports a request for help as a ParseError too, with exit code 0; app.exit then prints
    // the help text. Real mistakes get one line and 2, the same status guarded gives a failure.
    if (error.get_exit_code() == 0) return app.exit(error, out, err);
    err << "txpager: " << error.what() << " (see txpager --help)\n";
    return 2;
  }

  if (local->parsed()) return runLocal(options, err);
  if (view->parsed()) return runView(options, err);
  if (serve->parsed()) return runServe(serveOptions, err);
  if (user->parsed()) return runUser(userOptions, standardNewPassword(err), out, err);
  // No test is needed here: one subcommand is required and the other four have returned, so it is
  // catalogue. It requires one action itself, which leaves delete when neither list nor add was
  // parsed.
  options.action = list->parsed() ? "list" : add->parsed() ? "add" : "delete";
  return runCatalogue(options, out, err);
}

}  // namespace server
