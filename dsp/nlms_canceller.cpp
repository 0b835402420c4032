/*
 * Checks NlmsCanceller against the Canceller concept and registers it as "nlms".
 */
#include "dsp/nlms_canceller.h"

#include "dsp/canceller_slot.h"

namespace howl {

static_assert(Canceller<NlmsCanceller>);

constinit const CancellerAlgorithm kNlmsCanceller = cancellerAlgorithm<NlmsCanceller>("nlms");

}  // namespace howl
