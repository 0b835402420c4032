#include <CLI/CLI.hpp>

#include "tools/commands.h"

namespace howl {

void addPictureCommand(CLI::App& app) {
  app.add_subcommand("picture", "(not built yet)");
}

}  // namespace howl
