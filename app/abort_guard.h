#pragma once

namespace howl {

// For a thread that calls into a library which may abort the process on a
// condition the program can live with (the audio library asserting while it
// lets go of a stream whose server is gone): from now on an abort on the
// calling thread writes `message` (one line, kept as given) to stderr and
// ends the process with exit code 0 instead. Aborts on other threads are
// unaffected.
void exitInsteadOfAbortOnThisThread(const char* message);

}  // namespace howl
