#include <CLI/CLI.hpp>

#include "tools/commands.h"

namespace howl {

void addProcessCommand(CLI::App& app) {
  app.add_subcommand("process", "(not built yet)");
}

}  // namespace howl
