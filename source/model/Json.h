#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace speaker
{
// Strict JSON text (UTF-8) into a juce::var: objects keep their key order,
// integers become int or int64 as they fit, everything else double. Refuses
// malformed UTF-8, nesting deeper than any document of ours, and empty keys.
// JUCE's own parser is not used for text from outside: it folds integer
// overflow silently, recurses without bound and splits characters outside the
// Basic Multilingual Plane.
bool parseJson(std::string_view utf8, juce::var& result);

// Reading copies the text first unless this many bytes of the same buffer
// follow it: the reader may look at them (never at their values).
inline constexpr std::size_t kJsonReadAhead = 64;

// parseJson without that copy, for text followed by kJsonReadAhead more bytes.
bool parseJsonInPlace(std::string_view utf8, juce::var& result);

// One-line JSON text in JUCE's layout, for files: numbers in the shortest form
// that reads back exactly (JUCE's writer keeps about 15 digits), doubles
// written as doubles, and the bell escaped as "\u0007" (JUCE writes "\a",
// which no strict reader accepts).
std::string toJsonText(const juce::var& value);

// Compact JSON for messages to the page: shortest round-trip numbers, no
// spaces, non-finite numbers as null. Several times faster than JUCE's writer.
std::string toCompactJson(const juce::var& value);

// A whole number from any value as JUCE's conversion reads it, truncated
// towards zero, but saturating instead of overflowing; NaN takes the fallback.
int truncateToInt(double value, int fallback);
int varToInt(const juce::var& value, int fallback = 0);

// An index or channel number written in text ("3" of "inputs.3" or "in3"):
// one to nine decimal digits and nothing else, else -1. JUCE's own reading
// takes trailing junk and wraps long digit runs ("4294967296" reads 0).
int parseIndex(std::string_view text);
} // namespace speaker
