#pragma once

namespace CLI {
class App;
}

namespace howl {

// Each subcommand of the `howl` tool registers itself on the main app.
void addProcessCommand(CLI::App& app);
void addPictureCommand(CLI::App& app);
void addDevicesCommand(CLI::App& app);
void addSimulateCommand(CLI::App& app);
void addRoomCommand(CLI::App& app);
void addEvaluateCommand(CLI::App& app);

}  // namespace howl
