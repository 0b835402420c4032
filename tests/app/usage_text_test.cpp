/*
 * Checks two parts of the usage text. asksForHelp looks only at the arguments after the program
 * name, wants exactly -h or --help, and stops at the first empty argument. liveProgramUsage must
 * name the device option, the exit keys, the out.txt dump and the help flags, and must end with a
 * newline.
 */
#include "app/usage_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace howl {
namespace {

TEST(AsksForHelp, OnlyTheExactWordsBeforeAnEmptyArgument) {
  const struct {
    std::vector<const char*> arguments;  // argument 0 is the program
    bool help;
  } cases[] = {
      {{"prog"}, false},
      {{"prog", "-h"}, true},
      {{"prog", "--help"}, true},
      {{"prog", "-d3", "--help"}, true},
      {{"prog", "-H"}, false},
      {{"prog", "--helpme"}, false},
      {{"prog", "/dev/-h"}, false},
      {{"prog", "", "-h"}, false},  // the scan ends at an empty argument
      {{"--help"}, false},          // the program's own name
  };
  for (const auto& c : cases) {
    // The last argument identifies which case failed.
    EXPECT_EQ(asksForHelp(c.arguments), c.help) << c.arguments.back();
  }
}

TEST(LiveProgramUsage, NamesTheOptionTheKeysTheDumpAndTheAudioServer) {
  const std::string usage = liveProgramUsage();
  for (const char* part : {"-dN", "howl devices", "ESC", "ctrl-c", "\"out.txt\"", "-h, --help"}) {
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  }
#if defined(__linux__)
  // Only on Linux does the usage have to name jackd and the 48000 Hz rate.
  EXPECT_NE(usage.find("jackd"), std::string::npos);
  EXPECT_NE(usage.find("48000"), std::string::npos);
#endif
  EXPECT_EQ(usage.back(), '\n');
}

}  // namespace
}  // namespace howl
