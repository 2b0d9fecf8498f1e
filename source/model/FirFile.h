#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

namespace speaker
{
struct ParsedFirFile
{
    std::string fileName;
    int sampleRateHz = 0;
    std::vector<float> coefficients;
};

// Far above any coefficient file of 4096 taps, comments included; larger files
// are refused before reading, as is anything but a regular file.
inline constexpr juce::int64 kMaxFirFileBytes = 64 * 1024 * 1024;

// Parses an FIR coefficient text file; on failure returns nothing and sets one message.
std::optional<ParsedFirFile> parseFirFile(const juce::File& file, std::string& error);

// The same rules over text already in memory; `fileName` is reported as given.
std::optional<ParsedFirFile> parseFirText(const std::string& text, const std::string& fileName, std::string& error);

// The same rules over a stream read `pieceBytes` at a time; reading stops at the
// first failure. A line longer than kMaxFirLineBytes makes the file unreadable.
inline constexpr size_t kMaxFirLineBytes = 1 << 20;
std::optional<ParsedFirFile> parseFirStream(juce::InputStream& in, const std::string& fileName, std::string& error,
                                            size_t pieceBytes = 1 << 16);
} // namespace speaker
