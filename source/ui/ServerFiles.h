#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace speaker::serverFiles
{
// A folder of 100 000 entries still answers at once: the rest is counted.
constexpr int kMaxListedEntries = 2000;
// A file from the user's computer, as large as the largest file an import takes
// (FIR coefficients); each import then applies its own limit as for a server file.
constexpr std::size_t kMaxUploadBytes = 67108864;

// NUL and the other control characters have no place in a name typed or sent by a page.
bool hasControlCharacters(const juce::String& text);

// `path` absolute or relative to `root`, with every symbolic link followed.
// Refused (nullopt, `error` says why) when it leaves the root, holds control
// characters, or does not exist; with `mayBeNew` only its folder must exist.
std::optional<juce::File> resolveInRoot(const juce::File& root, const juce::String& path, bool mayBeNew,
                                        std::string& error);

// {path, parent (void at the root), root, entries: [{name, folder, size}], omitted}:
// folders first, then the files matching `patterns` ("*.frd;*.csv"), each by
// name; hidden entries left out, at most `cap` listed. Void with `error` when refused.
juce::var listFolder(const juce::File& root, const juce::String& path, const juce::String& patterns,
                     std::string& error, int cap = kMaxListedEntries);

// Creates a new folder inside the root; its resolved path, or nullopt.
std::optional<juce::File> createFolder(const juce::File& root, const juce::String& path, std::string& error);
} // namespace speaker::serverFiles
