#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "dsp/tap_publication.h"

namespace howl {

// One line of the coefficient dump, CR LF included: the index with a leading
// blank, padded with blanks to the next 14-column print zone, then the value
// with a sign position (blank or "-") in "%.7g" form of double(value), its
// exponent written with a sign and at least three digits ("2.5e-006").
// Non-finite values print as " inf", "-inf" and " nan" in the same column.
std::string formatCoefficientLine(std::size_t index, float value);

// The whole dump: one line per tap in index order.
std::string formatCoefficientDump(std::span<const float, kSnapshotTaps> taps);

// Writes one line per tap in index order to `path` (binary, so CR LF stays as
// written), replacing the file whole or not at all (file_replacement.h): on
// any failure a previous file is untouched and nothing is left beside it.
// Returns an error text naming the path and the reason when the file cannot
// be created or written, else nothing.
std::optional<std::string> writeCoefficientDump(
    const std::filesystem::path& path, std::span<const float, kSnapshotTaps> taps);

// The exit dump of the live program: "out.txt" in the current directory.
// Returns the error text, as writeCoefficientDump does.
std::optional<std::string> dumpCoefficients(std::span<const float, kSnapshotTaps> taps);

}  // namespace howl
