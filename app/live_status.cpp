/*
 * Turns a LiveStatus into the stderr status line and the shorter window title, and builds the kill
 * switch's mute message; both status texts share the margin and howling phrases made here, and the
 * ring frequency appears only once the margin is valid.
 */
#include "app/live_status.h"

#include "display/number_text.h"

namespace howl {
namespace {

std::string marginText(const FeedbackMargin& margin) {
  if (!margin.valid) return "no estimate yet";
  return formatNumber("%.1f dB from feedback without the canceller", margin.marginDb);
}

std::string howlingText(const LiveStatus& status) {
  // A mute outranks howling: a muted output reads MUTED whatever the howling flag says.
  if (status.muted) return "howling: MUTED";
  return status.howling ? "howling: YES" : "howling: no";
}

}  // namespace

std::string statusLine(const LiveStatus& s) {
  std::string line = s.locked ? "locked" : "learning";
  line += ", " + marginText(s.margin);
  if (s.margin.valid) {
    line += formatNumber(" (loop gain %.1f dB)", s.margin.loopGainDb);
    line += formatNumber(", rings first at %.0f Hz", s.margin.ringFrequencyHz);
  }
  line += ", " + howlingText(s);
  line += ", restarts: " + std::to_string(s.restarts);
  line += ", mutes: " + std::to_string(s.mutes);
  return line;
}

std::string statusTitle(const LiveStatus& s) {
  std::string title = s.locked ? "locked" : "learning";
  title += " | " + marginText(s.margin);
  // The title leaves out the loop gain that the line carries, to stay short.
  if (s.margin.valid) title += formatNumber(" | rings %.0f Hz", s.margin.ringFrequencyHz);
  title += " | " + howlingText(s);
  title += " | restarts " + std::to_string(s.restarts);
  title += " | mutes " + std::to_string(s.mutes);
  return title;
}

// %g drops trailing zeros, so settings of 2.0 and 1.0 read "more than 2 s" and "for 1 s".
std::string muteMessage(double muteAfterSeconds, double muteSeconds, std::uint64_t mutes) {
  return formatNumber("howled for more than %g s: ", muteAfterSeconds) +
         formatNumber("output muted for %g s, estimate reset", muteSeconds) + " (mute " +
         std::to_string(mutes) + ")";
}

}  // namespace howl
