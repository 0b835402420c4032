#include "plugin/feedback_margin.h"

#include <algorithm>
#include <cmath>

#include "dsp/foreign_nonblocking.h"

namespace howl {

float FeedbackMargin::compute(std::span<const float, kCancellerTaps> taps) noexcept {
  std::copy(taps.begin(), taps.end(), re_.begin());
  std::fill(im_.begin(), im_.end(), 0.0f);
  // The transform is arithmetic on the two arrays above and the tables the
  // Fft built at construction: no allocation, lock or system call.
  HOWL_FOREIGN_NONBLOCKING_BEGIN
  fft_.transform(re_, im_, -1);
  HOWL_FOREIGN_NONBLOCKING_END
  // Real taps: bins 0 .. N/2 hold the whole spectrum.
  double peakPower = 0.0;
  for (std::size_t k = 0; k <= re_.size() / 2; ++k) {
    const double power = static_cast<double>(re_[k]) * re_[k] + static_cast<double>(im_[k]) * im_[k];
    if (!(power <= peakPower)) peakPower = power;  // NaN sticks
  }
  if (std::isnan(peakPower) || std::isinf(peakPower)) return kMarginFloorDb;
  if (peakPower <= 0.0) return kMarginCeilingDb;
  const double margin = -10.0 * std::log10(peakPower);
  return static_cast<float>(std::clamp(margin, double{kMarginFloorDb}, double{kMarginCeilingDb}));
}

}  // namespace howl
