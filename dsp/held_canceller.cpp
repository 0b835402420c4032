/*
 * Checks that HeldCanceller satisfies the Canceller concept and registers it as "off".
 */
#include "dsp/held_canceller.h"

#include "dsp/canceller_slot.h"

namespace howl {

static_assert(Canceller<HeldCanceller>);

constinit const CancellerAlgorithm kHeldCanceller = cancellerAlgorithm<HeldCanceller>("off");

}  // namespace howl
