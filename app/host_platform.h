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
#elif defined(__APPLE__)
inline constexpr PaHostApiTypeId kPreferredHostApi = paCoreAudio;
inline constexpr std::string_view kBannerText =
    " howling canceller demo program for macOS PC with Core Audio audio device, ";
inline constexpr std::string_view kNoDeviceMessage = "!!! no Core Audio device";
#else
inline constexpr PaHostApiTypeId kPreferredHostApi = paJACK;
inline constexpr std::string_view kBannerText =
    " howling canceller demo program for Linux PC with JACK audio device, ";
inline constexpr std::string_view kNoDeviceMessage = "!!! no JACK device";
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
