#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <string>

#include "app/file_replacement.h"
#include "tools/commands.h"

namespace {

// Names the word CLI11 would only call "not expected".
bool isUnknownSubcommand(const CLI::App& app, const std::string& word) {
  if (word.empty() || word[0] == '-') return false;
  for (const CLI::App* command : app.get_subcommands({})) {
    if (command->check_name(word)) return false;
  }
  return true;
}

// CLI11's own words for a command line it cannot parse, as one line that
// names the subcommand it was for.
int refuseCommandLine(const CLI::App& app, const CLI::ParseError& error) {
  std::string where = "howl";
  for (const CLI::App* command : app.get_subcommands()) where += " " + command->get_name();
  std::string message = error.what();
  std::replace(message.begin(), message.end(), '\n', ' ');
  while (!message.empty() && (message.back() == ' ' || message.back() == '.')) message.pop_back();
  std::fprintf(stderr, "%s: %s (%s --help)\n", where.c_str(), message.c_str(), where.c_str());
  return 2;
}

std::string subcommandNames(const CLI::App& app) {
  std::string names;
  for (const CLI::App* command : app.get_subcommands({})) {
    names += (names.empty() ? "" : ", ") + command->get_name();
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  howl::removePendingFilesOnStopSignals("howl: stopped; unfinished output files removed\n");
  CLI::App app{"howl: companion tools of the howling canceller"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("howl ") + HOWL_VERSION);
  howl::addProcessCommand(app);
  howl::addPictureCommand(app);
  howl::addDevicesCommand(app);
  howl::addSimulateCommand(app);
  howl::addRoomCommand(app);
  howl::addEvaluateCommand(app);
  if (argc > 1 && isUnknownSubcommand(app, argv[1])) {
    std::fprintf(stderr, "howl: unknown subcommand \"%s\"; the subcommands are %s (howl --help)\n",
                 argv[1], subcommandNames(app).c_str());
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Help, the version and a command's own exit code end as CLI11 ends
    // them; a command line it cannot parse is a usage error.
    const std::string kind = error.get_name();
    if (error.get_exit_code() == 0 || kind == "RuntimeError") return app.exit(error);
    return refuseCommandLine(app, error);
  }
  return 0;
}
