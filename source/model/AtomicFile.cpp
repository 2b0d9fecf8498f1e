#include "model/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace speaker
{
namespace
{
bool writeAll(int fd, std::string_view bytes)
{
    while (! bytes.empty())
    {
        const auto count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}
} // namespace

AtomicFileWriter::AtomicFileWriter(const juce::File& destinationIn)
    : destination(destinationIn)
    , temporary(destinationIn)
{
}

bool AtomicFileWriter::write(std::string_view bytes)
{
    struct stat existing {};
    const bool exists = ::stat(destination.getFullPathName().toRawUTF8(), &existing) == 0;
    if (written || (exists && ! S_ISREG(existing.st_mode)))
        return false;
    const int fd = ::open(temporary.getFile().getFullPathName().toRawUTF8(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, bytes);
    if (ok && exists)
        ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    written = ok;
    return ok;
}

bool AtomicFileWriter::commit()
{
    // A plain rename: JUCE's move falls back to copying over the destination.
    return written
        && ::rename(temporary.getFile().getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) == 0;
}

bool writeFileAtomically(const juce::File& destination, std::string_view bytes, AtomicWriteFailure& failure)
{
    AtomicFileWriter writer(destination);
    failure = ! writer.write(bytes) ? (destination.isDirectory() ? AtomicWriteFailure::replace : AtomicWriteFailure::temporary)
            : ! writer.commit()     ? AtomicWriteFailure::replace
                                    : AtomicWriteFailure::none;
    return failure == AtomicWriteFailure::none;
}

bool writeFileAtomically(const juce::File& destination, std::string_view bytes)
{
    AtomicWriteFailure ignored;
    return writeFileAtomically(destination, bytes, ignored);
}

bool readWholeFile(const juce::File& file, juce::MemoryBlock& data)
{
    juce::FileInputStream in(file);
    data.reset();
    if (! in.openedOk())
        return false;
    const auto size = in.getTotalLength();
    return size >= 0 && static_cast<juce::int64>(in.readIntoMemoryBlock(data)) == size && in.isExhausted();
}
} // namespace speaker
