/*
 * Tests that exitInsteadOfAbortOnThisThread turns std::abort into a zero exit only on the thread
 * that called it. Each case runs in a forked child, so an abort ends the child and not the test
 * process.
 */
#include "app/abort_guard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace howl {
namespace {

// The ending of a child process that runs `body`.
template <typename Body>
int statusOfChild(Body body) {
  const pid_t child = fork();
  if (child == 0) {
    body();
    // Exit code 7 marks a body that returned without aborting, which fails both tests' checks.
    _exit(7);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(AbortGuard, AnAbortOnTheGuardedThreadExitsWithZero) {
  const int status = statusOfChild([] {
    std::thread([] {
      exitInsteadOfAbortOnThisThread("guarded abort\n");
      std::abort();
    }).join();
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(AbortGuard, AnAbortOnAnotherThreadStillAborts) {
  const int status = statusOfChild([] {
    std::thread([] { exitInsteadOfAbortOnThisThread("guarded abort\n"); }).join();
    std::abort();
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
}

}  // namespace
}  // namespace howl
