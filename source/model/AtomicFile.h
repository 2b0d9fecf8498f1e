#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <string_view>

namespace speaker
{
// What went wrong with a file, so that a message can name the real cause.
enum class FileFailure
{
    none,
    missing,         // nothing at the path, or no folder to write into
    folder,          // the path names a folder
    notRegularFile,  // a FIFO, device or socket
    tooLarge,        // above the reader's limit
    unreadable,      // opening or reading failed
    createTemporary, // the temporary sibling could not be created
    writeTemporary,  // writing or syncing the sibling failed
    replace,         // moving the sibling over the destination failed
};

// Replaces a file so that readers see either the old one or the whole new one:
// write() (or open() and finish()) fills a new temporary sibling, commit()
// renames it over the destination; a sibling that is never committed is
// deleted. Every byte is checked and synced before the rename, so a full disk
// or a file-size limit fails the write instead of leaving a cut-short file.
// The sibling is created exclusively, never through a link, and takes over the
// destination's permission bits. A destination that is a symbolic link is
// written through to the file it names, as editors do.
//
// Siblings are hidden and do not carry the destination's extension, so an open
// dialog never offers them; siblings of this pattern left behind by a process
// that died are removed by the next write into the same folder, and so are the
// visible ones earlier versions left beside the project being written.
class AtomicFileWriter
{
public:
    explicit AtomicFileWriter(const juce::File& destination);
    ~AtomicFileWriter();

    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // The whole content at once.
    bool write(std::string_view bytes);

    // Piecewise, for writers that seek back (WAV headers): a stream onto the
    // sibling, which must be destroyed before finish(); null on failure.
    std::unique_ptr<juce::OutputStream> open();
    bool finish();

    bool commit();

    FileFailure failure() const noexcept { return failed; }
    // One sentence naming the destination and the cause, for command-line tools.
    std::string failureMessage() const;

    // The sibling's name pattern: "." + destination name + ".corvana-" + 8 hex digits + ".tmp".
    static bool isTemporarySiblingName(std::string_view name);
    // The visible sibling earlier versions left beside a project they saved:
    // for "Room.corv", "Room_temp" + 1 to 8 lowercase hex digits + ".corv".
    static bool isOldTemporarySiblingName(std::string_view name, std::string_view destinationName);

private:
    class Stream;

    bool fail(FileFailure failure, int errorNumber);
    void discard();

    std::string targetPath;  // the destination with symbolic links followed
    std::string temporaryPath;
    int fd = -1;
    bool finished = false;
    bool committed = false;
    bool streamFailed = false;
    int streamErrno = 0;
    FileFailure failed = FileFailure::none;
    int failedErrno = 0;
};

bool writeFileAtomically(const juce::File& destination, std::string_view bytes);

// Reads a whole file; false when it cannot be read to its end.
bool readWholeFile(const juce::File& file, juce::MemoryBlock& data);

// Opens `file` for reading only if it is a regular file of at most `maxBytes`
// (negative: any size). A FIFO or device is refused before it is opened, so
// reading never blocks on one or runs without end. On failure returns null and
// sets `failure` and `errorNumber`.
std::unique_ptr<juce::InputStream> openRegularFile(const juce::File& file, juce::int64 maxBytes, FileFailure& failure,
                                                   int& errorNumber);

// True when a stream from openRegularFile met a read error (it then reads as ended).
bool readFailed(const juce::InputStream& stream);

// The system's wording for an error number ("Permission denied").
std::string systemErrorText(int errorNumber);
} // namespace speaker
