#pragma once

#include <portaudio.h>

#include <string>
#include <string_view>

namespace howl {

// The audio host API this build looks for when no device is named on the
// command line, and the words the banner and the "no device" message use
// for it. The macOS texts follow the Windows sentence with the platform and
// the host API replaced ("Core Audio audio device" included).
#if defined(_WIN32)
inline constexpr PaHostApiTypeId kPreferredHostApi = paASIO;
inline constexpr std::string_view kBannerText =
    " howling canceller demo program for Windows PC with ASIO audio device, ";
inline constexpr std::string_view kNoDeviceMessage = "!!! no ASIO device";
inline constexpr std::string_view kDefaultDeviceText = "the first ASIO device";
inline constexpr std::string_view kAudioServerHint =
    "Audio: an ASIO driver for the sound card must be installed.\n";
#elif defined(__APPLE__)
inline constexpr PaHostApiTypeId kPreferredHostApi = paCoreAudio;
inline constexpr std::string_view kBannerText =
    " howling canceller demo program for macOS PC with Core Audio audio device, ";
inline constexpr std::string_view kNoDeviceMessage = "!!! no Core Audio device";
inline constexpr std::string_view kDefaultDeviceText = "the first Core Audio device";
inline constexpr std::string_view kAudioServerHint = "";
#else
inline constexpr PaHostApiTypeId kPreferredHostApi = paJACK;
inline constexpr std::string_view kBannerText =
    " howling canceller demo program for Linux PC with JACK audio device, ";
inline constexpr std::string_view kNoDeviceMessage = "!!! no JACK device";
inline constexpr std::string_view kDefaultDeviceText = "the first JACK device";
inline constexpr std::string_view kAudioServerHint =
    "Audio: a JACK server must run at 48000 Hz before the program starts, e.g.\n"
    "  jackd -d alsa -d hw:0 -r 48000 -p 48            (a sound card)\n"
    "  jackd --no-realtime -d dummy -r 48000 -p 48     (no sound card, silent)\n"
    "or, on a PipeWire desktop, run the program under pw-jack. Connect its ports\n"
    "(howling-canceller:in_0, out_0) to the microphone and the loudspeaker.\n";
#endif

inline constexpr std::string_view kCopyrightNotice = "(c) 2026 howl engineers";
static_assert(kCopyrightNotice.size() == 23, "the banner's notice has exactly 23 characters");

// Window title: the banner sentence followed by the copyright notice.
inline std::string startupBanner() {
  std::string banner{kBannerText};
  banner += kCopyrightNotice;
  return banner;
}

}  // namespace howl
