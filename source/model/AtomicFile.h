#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

namespace speaker
{
// Replaces a file so that readers see either the old one or the whole new one:
// write() fills a new temporary sibling, commit() renames it over the
// destination; a sibling that is never committed is deleted. Every byte is
// checked and synced before the rename, so a full disk or a file-size limit
// fails the write instead of leaving a cut-short file. The sibling is created
// exclusively, never through a link, and takes over the destination's
// permission bits, so a private project stays private.
class AtomicFileWriter
{
public:
    explicit AtomicFileWriter(const juce::File& destination);

    // False when the destination is a folder or the sibling is not written whole.
    bool write(std::string_view bytes);
    bool commit();

private:
    juce::File destination;
    juce::TemporaryFile temporary;
    bool written = false;
};

// Which step of writeFileAtomically failed.
enum class AtomicWriteFailure
{
    none,
    temporary,
    replace,
};

bool writeFileAtomically(const juce::File& destination, std::string_view bytes, AtomicWriteFailure& failure);
bool writeFileAtomically(const juce::File& destination, std::string_view bytes);

// Reads a whole file; false when it cannot be read to its end.
bool readWholeFile(const juce::File& file, juce::MemoryBlock& data);
} // namespace speaker
