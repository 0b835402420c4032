#include <CLI/CLI.hpp>

#include "tools/commands.h"

int main(int argc, char** argv) {
  CLI::App app{"howl: companion tools of the howling canceller"};
  app.require_subcommand(1);
  howl::addProcessCommand(app);
  howl::addPictureCommand(app);
  howl::addDevicesCommand(app);
  howl::addSimulateCommand(app);
  howl::addRoomCommand(app);
  CLI11_PARSE(app, argc, argv);
  return 0;
}
