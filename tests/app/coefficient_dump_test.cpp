/*
 * Tests the coefficient dump format and file writing. formatCoefficientLine is checked byte for
 * byte against a table. A fixture writes kSnapshotTaps taps into a fresh temporary directory to
 * check the line layout, read-back precision, replacement of an existing file, errors for unusable
 * paths, and the out.txt that dumpCoefficients writes.
 */
#include "app/coefficient_dump.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <limits>
#include <string>

namespace howl {
namespace {

namespace fs = std::filesystem;

// One expected line for an index and value; the CR LF ending is appended when the two are
// compared.
struct LineCase {
  std::size_t index;
  float value;
  const char* line;  // without CR LF
};

TEST(FormatCoefficientLine, ExactBytes) {
  const float inf = std::numeric_limits<float>::infinity();
  // Each line is a space, the index left-aligned in a 14-column zone, a sign column (blank or
  // '-'), and the value to 7 significant digits with three-digit exponents. A negative NaN still
  // prints as nan with a blank sign.
  const LineCase cases[] = {
      // The layout: index zone of 14 columns, value from column 15.
      {0, 0.5f, " 0             0.5"},
      {5, 0.25f, " 5             0.25"},
      {17, 1.0f / 3.0f, " 17            0.3333333"},
      {1024, -2.5e-6f, " 1024         -2.5e-006"},
      {2047, 0.0f, " 2047          0"},
      {2047, -0.0f, " 2047         -0"},
      // Fixed notation from 1e-4 (after rounding) up to below 1e7.
      {1, 1e-4f, " 1             0.0001"},
      {1, 1e-5f, " 1             1e-005"},
      {1, 0.00012345678f, " 1             0.0001234568"},
      {1, 1234567.0f, " 1             1234567"},
      {1, 9999999.0f, " 1             9999999"},
      {1, 12345678.0f, " 1             1.234568e+007"},
      {1, -7.0f, " 1            -7"},
      // Extremes of the float range, subnormals included.
      {1, std::numeric_limits<float>::max(), " 1             3.402823e+038"},
      {1, -std::numeric_limits<float>::min(), " 1            -1.175494e-038"},
      {1, 1e-40f, " 1             9.999946e-041"},
      {1, std::numeric_limits<float>::denorm_min(), " 1             1.401298e-045"},
      // Rounding to 7 digits of the widened float, ties to even.
      {1, 0.99999995f, " 1             0.9999999"},
      {1, 2.0f / 3.0f, " 1             0.6666667"},
      {1, 123456.78f, " 1             123456.8"},
      {1, 1234567.5f, " 1             1234568"},
      {1, 1234568.5f, " 1             1234568"},
      // Non-finite values keep the value column.
      {3, inf, " 3             inf"},
      {3, -inf, " 3            -inf"},
      {3, std::numeric_limits<float>::quiet_NaN(), " 3             nan"},
      {3, -std::numeric_limits<float>::quiet_NaN(), " 3             nan"},
  };
  for (const auto& c : cases) {
    // The message streams the index and value, so a failing case names itself.
    EXPECT_EQ(formatCoefficientLine(c.index, c.value), std::string(c.line) + "\r\n")
        << "index " << c.index << " value " << c.value;
  }
}

TEST(FormatCoefficientLine, LongIndexMovesValueToTheNextZone) {
  // " " + 13 digits fills the first zone exactly; the value starts a zone later.
  EXPECT_EQ(formatCoefficientLine(1234567890123, 1.0f),
            " 1234567890123" + std::string(14, ' ') + " 1\r\n");
}

class CoefficientDumpFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           (std::string("howl_dump_") + info->name() + "_" +
            std::to_string(std::random_device{}()));  // unique across parallel runs
    // Removing first clears a directory with the same name left by an earlier run before it is
    // made afresh.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (std::size_t k = 0; k < taps_.size(); ++k) {
      taps_[k] = static_cast<float>(std::sin(0.01 * static_cast<double>(k))) *
                 std::pow(10.0f, static_cast<float>(k % 13) - 8.0f);
    }
    // Tap 5 is set to 0.25 so that the exact line for index 5 can be searched for in the file.
    taps_[5] = 0.25f;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
  std::array<float, kSnapshotTaps> taps_{};
};

TEST_F(CoefficientDumpFile, WritesOneCrLfLinePerTapInIndexOrder) {
  const fs::path path = dir_ / "taps.txt";
  ASSERT_EQ(writeCoefficientDump(path, taps_), std::nullopt);
  const std::string content = readAll(path);

  std::size_t lineStart = 0;
  std::size_t lines = 0;
  while (lineStart < content.size()) {
    const std::size_t crlf = content.find("\r\n", lineStart);
    ASSERT_NE(crlf, std::string::npos) << "unterminated line " << lines;
    const std::string line = content.substr(lineStart, crlf - lineStart);
    ASSERT_EQ(line.find_first_of("\r\n"), std::string::npos) << "bare CR or LF";
    ASSERT_GT(line.size(), 15u);
    // Past the leading space and the index digits, columns up to 14 must all be blanks, which
    // means the index is left-aligned; for index 12 the search starts at column 3.
    EXPECT_EQ(line.substr(0, 14).find_first_not_of(' ', 1 + std::to_string(lines).size()),
              std::string::npos);
    // Indices must run 0, 1, 2, … in file order, one per line.
    EXPECT_EQ(std::stoul(line.substr(1, 13)), lines);
    EXPECT_TRUE(line[14] == ' ' || line[14] == '-') << line;
    EXPECT_NE(line[15], ' ') << line;
    // The printed value, read back, agrees to 7 significant digits.
    const double printed = std::stod(line.substr(14));
    // The tolerance is relative, so the zero tap must read back as exactly 0.
    EXPECT_NEAR(printed, taps_[lines], std::abs(taps_[lines]) * 1e-6) << line;
    lineStart = crlf + 2;
    ++lines;
  }
  EXPECT_EQ(lines, kSnapshotTaps);
  EXPECT_EQ(content.substr(0, 18), " 0             0\r\n");
  EXPECT_NE(content.find("\r\n 5             0.25\r\n"), std::string::npos);
}

TEST_F(CoefficientDumpFile, ReplacesALongerFileInsteadOfAppending) {
  const fs::path path = dir_ / "taps.txt";
  { std::ofstream(path, std::ios::binary) << std::string(500000, 'x'); }
  ASSERT_EQ(writeCoefficientDump(path, taps_), std::nullopt);
  const std::string first = readAll(path);
  EXPECT_EQ(first.find('x'), std::string::npos);
  EXPECT_LT(first.size(), 500000u);

  ASSERT_EQ(writeCoefficientDump(path, taps_), std::nullopt);
  EXPECT_EQ(readAll(path), first);  // a second dump replaces, never appends
}

TEST_F(CoefficientDumpFile, UnwritablePathGivesAReason) {
  // The path runs through directories that do not exist. The error must name the path and carry
  // the system's message, and no file may appear.
  const fs::path missingDir = dir_ / "no" / "such" / "dir" / "taps.txt";
  const auto error = writeCoefficientDump(missingDir, taps_);
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find(missingDir.string()), std::string::npos) << *error;
  EXPECT_NE(error->find("No such file or directory"), std::string::npos) << *error;
  EXPECT_FALSE(fs::exists(missingDir));

  // dir_ is itself a directory, so opening it for writing fails and the message must say so.
  const auto directoryError = writeCoefficientDump(dir_, taps_);
  ASSERT_TRUE(directoryError.has_value());
  EXPECT_NE(directoryError->find("directory"), std::string::npos) << *directoryError;
}

TEST_F(CoefficientDumpFile, ExitDumpWritesOutTxtInTheCurrentDirectory) {
  const fs::path previous = fs::current_path();
  // dumpCoefficients writes out.txt in the current directory. The old directory is restored before
  // any assertion, so a failure cannot leave the process in dir_.
  fs::current_path(dir_);
  const auto error = dumpCoefficients(taps_);
  fs::current_path(previous);
  ASSERT_EQ(error, std::nullopt);

  // A dump of the same taps written by path is the reference, so out.txt must match it byte for
  // byte.
  ASSERT_EQ(writeCoefficientDump(dir_ / "reference.txt", taps_), std::nullopt);
  EXPECT_EQ(readAll(dir_ / "out.txt"), readAll(dir_ / "reference.txt"));
}

}  // namespace
}  // namespace howl
