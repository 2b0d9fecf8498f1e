#pragma once

// Driver measurement files (FRD, CSV, TXT) read by the same rules as the
// page's imported traces: lines of numbers split at blanks, commas and
// semicolons; comment lines start with "*", "#" or ";"; rows with anything
// but numbers are skipped; long files are reduced to min/max buckets; rows at
// or below 0 Hz are dropped and the rest sorted by frequency.

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

namespace speaker
{
inline constexpr std::size_t kTraceRowLimit = 16000;
inline constexpr std::size_t kTraceBuckets = 8000;
inline constexpr juce::int64 kMaxDriverFileBytes = 33554432;

struct DriverFile
{
    std::vector<double> frequenciesHz;
    std::vector<double> magnitudeDb;
    std::vector<double> phaseDegrees; // empty when a row lacks the third column
};

// The numeric rows of a trace text, in file order.
std::vector<std::vector<double>> traceNumericRows(const std::string& text);
// Files of more than 16000 rows keep the smallest and largest second value of
// each of 8000 buckets, and the last row.
std::vector<std::vector<double>> reduceTraceRows(std::vector<std::vector<double>> rows);

// nullopt with `error` set to a sentence for the user when there is too little data.
std::optional<DriverFile> parseDriverFileText(const std::string& text, std::string& error);
// As above from a file; `error` then names the file and the reason.
std::optional<DriverFile> readDriverFile(const juce::File& file, const std::string& shownName, std::string& error);
} // namespace speaker
