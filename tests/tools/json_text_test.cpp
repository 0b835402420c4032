#include "tools/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace howl {
namespace {

// Names come from the command line and from file names: every byte must
// leave valid JSON that reads back as the name.
TEST(JsonText, QuotesAndEscapesAName) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"built-in room", R"("built-in room")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {R"(C:\rooms)", R"("C:\\rooms")"},
      {"tab\there", R"("tab\u0009here")"},
      {"line\nbreak", R"("line\u000abreak")"},
      {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
      {"\x1f", R"("\u001f")"},
      {"salle \xc3\xa0 manger", "\"salle \xc3\xa0 manger\""},  // UTF-8 passes as it is
  };
  for (const Case& c : cases) EXPECT_EQ(jsonString(c.text), c.json) << c.json;
}

}  // namespace
}  // namespace howl
