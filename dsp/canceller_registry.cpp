/*
 * Looks an algorithm up by a linear, exact string comparison over one fixed table. The first entry
 * with an equal name wins, and an unknown name returns null.
 */
#include "dsp/canceller_registry.h"

#include "dsp/held_canceller.h"
#include "dsp/nlms_canceller.h"
#include "dsp/pem_canceller.h"

namespace howl {
namespace {

constexpr const CancellerAlgorithm* kBuiltIn[] = {&kNlmsCanceller, &kPemCanceller, &kHeldCanceller};

}  // namespace

std::span<const CancellerAlgorithm* const> builtInCancellers() noexcept { return kBuiltIn; }

const CancellerAlgorithm* findCanceller(std::string_view name) noexcept {
  for (const CancellerAlgorithm* algorithm : kBuiltIn) {
    if (algorithm->name == name) return algorithm;
  }
  return nullptr;
}

}  // namespace howl
