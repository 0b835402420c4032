#pragma once

#include <mutex>

namespace howl {

// FFTW's planner is not thread-safe; every plan is made and destroyed
// under this lock. Executing a plan on new arrays needs no lock.
std::mutex& fftwPlannerLock();

}  // namespace howl
