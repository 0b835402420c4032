#pragma once

// HOWL_NONBLOCKING marks a function of the audio thread's path: it never
// allocates, locks, waits, makes a system call or throws, and calls only
// functions that are marked the same way (or are defined where the compiler
// can see they qualify).
//
// With Clang 20 or later it is [[clang::nonblocking]]: -Wfunction-effects
// then checks every call such a function makes at compile time, and
// RealtimeSanitizer (-fsanitize=realtime) reports any blocking call made at
// run time while one of them runs, whatever it calls into. Other compilers
// ignore it. Written after noexcept:
//   float step(State& s, float x) noexcept HOWL_NONBLOCKING;
#if defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::nonblocking)
#define HOWL_NONBLOCKING [[clang::nonblocking]]
#endif
#endif
#if !defined(HOWL_NONBLOCKING)
#define HOWL_NONBLOCKING
#endif
