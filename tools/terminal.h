#pragma once

namespace howl {

// Whether the standard error stream is an interactive terminal (progress
// then redraws one line; otherwise it prints whole lines).
bool standardErrorIsTerminal() noexcept;

}  // namespace howl
