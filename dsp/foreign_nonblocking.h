#pragma once

// Brackets a call, inside a HOWL_NONBLOCKING function, to a library that
// declares no effects of its own (FFTW executing a finished plan, JACK
// handing out a port's buffer). Where it is used, a comment says why the
// call never allocates, locks or waits; RealtimeSanitizer still checks it
// at run time.
//   HOWL_FOREIGN_NONBLOCKING_BEGIN
//   fftwf_execute_dft_r2c(plan, in, out);
//   HOWL_FOREIGN_NONBLOCKING_END
#if defined(__clang__)
#define HOWL_FOREIGN_NONBLOCKING_BEGIN                                  \
  _Pragma("clang diagnostic push")                                      \
      _Pragma("clang diagnostic ignored \"-Wunknown-warning-option\"") \
          _Pragma("clang diagnostic ignored \"-Wfunction-effects\"")
#define HOWL_FOREIGN_NONBLOCKING_END _Pragma("clang diagnostic pop")
#else
#define HOWL_FOREIGN_NONBLOCKING_BEGIN
#define HOWL_FOREIGN_NONBLOCKING_END
#endif
