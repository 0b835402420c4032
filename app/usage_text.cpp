/*
 * Decides whether a command line asks for help and builds the help text of the live program.
 * asksForHelp looks only at the arguments after the program name. liveProgramUsage joins fixed
 * text with two constants, kDefaultDeviceText and kAudioServerHint, so those parts of the text can
 * change without touching this file.
 */
#include "app/usage_text.h"

#include <string_view>

#include "app/host_platform.h"

namespace howl {

bool asksForHelp(std::span<const char* const> arguments) {
  // Index 0, the program name, is skipped; with no other arguments the loop never runs and the
  // result is false.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    // The scan ends at the first null or empty argument, so in {"prog", "", "-h"} the "-h" is
    // never seen and the result is false. Checking for null first also keeps a null pointer out of
    // the string_view.
    if (arguments[i] == nullptr || arguments[i][0] == '\0') break;
    const std::string_view argument(arguments[i]);
    // Only exact matches count: "-help", "--help=1" or "-dh" do not ask for help.
    if (argument == "-h" || argument == "--help") return true;
  }
  return false;
}

std::string liveProgramUsage() {
  std::string text =
      "Usage: howling-canceller [-dN] [--taps-in FILE] [--locked] [--status]\n"
      "                         [--mute-after SECONDS] [--adaptation nlms|pem]\n"
      "\n"
      "A real-time acoustic feedback (howling) canceller: microphone on the left\n"
      "input, loudspeaker on the left output, 48000 Hz. A window shows the\n"
      "estimated loudspeaker-to-microphone path about once a second.\n"
      "\n"
      "Options:\n"
      "  -dN         open audio device N (`howl devices` lists them); without it\n"
      "              the program opens ";
  // The text before this ends in the middle of the -dN sentence, so this constant finishes that
  // option's description; the next piece starts with the newline that ends it.
  text += kDefaultDeviceText;
  text +=
      "\n"
      "  --taps-in FILE\n"
      "              start from the 2048 taps in FILE (\"out.txt\" as a run wrote\n"
      "              it) instead of from silence; a bad file ends the program\n"
      "              with exit code 2 before the audio starts\n"
      "  --locked    start locked: the taps held from the start (L unlocks)\n"
      "  --status    print the state on stderr once a second, as the window's\n"
      "              title shows it: learning or locked, how many dB the loop is\n"
      "              from feedback without the canceller and where it would ring\n"
      "              first (from the current taps), howling, restarts, mutes\n"
      "  --mute-after SECONDS\n"
      "              kill switch: when the output has howled for longer than\n"
      "              SECONDS, mute it for 1 s and reset the estimate (off unless\n"
      "              given)\n"
      "  --adaptation nlms|pem\n"
      "              how the taps adapt: nlms (the default), or pem, which adapts\n"
      "              on signals prewhitened by a model of the source, so that\n"
      "              tonal music and voiced speech bias the estimate less\n"
      "  -h, --help  print this text and exit\n"
      "\n"
      "Keys: ESC or ctrl-c in the window (ctrl-c, SIGTERM or SIGHUP in the terminal)\n"
      "end the program and write the 2048 taps to \"out.txt\" in the current folder.\n"
      "L locks the canceller (taps held, cancelling goes on) or lets it learn again;\n"
      "R resets it to the start (zero, or the --taps-in taps); S writes \"out.txt\" now.\n"
      "\n";
  // Appended last, after the blank line that closes the keys paragraph.
  text += kAudioServerHint;
  return text;
}

}  // namespace howl
