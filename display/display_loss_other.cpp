/*
 * Accepts the handler pointer and ignores it, installing nothing for any thread.
 */
#include "display/display_loss.h"

namespace howl {

void routeDisplayLossToThisThread(const DisplayLossHandler*) {}

}  // namespace howl
