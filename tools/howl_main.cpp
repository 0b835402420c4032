#include <CLI/CLI.hpp>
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
  CLI11_PARSE(app, argc, argv);
  return 0;
}
