/*
 * Replaces files by writing a hidden sibling in the destination's folder and renaming it over the
 * destination. It also opens files for reading only after checking that they are regular.
 * AtomicFileWriter owns one descriptor and a set of flags: open() creates and locks the sibling,
 * the Stream writes through that descriptor and records its first error on the writer, finish()
 * syncs, and commit() renames. fail() keeps only the first cause and deletes an uncommitted
 * sibling. Before each new sibling is created, old siblings of either name pattern are deleted
 * when their lock is free and they are older than kStaleAfter.
 */
#include "model/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace speaker
{
namespace
{
// With a leading dot and the destination's name these make the sibling's name: for "a.wav", "." +
// "a.wav" + marker + eight hex digits + suffix.
constexpr std::string_view kSiblingMarker = ".corvana-";
constexpr std::string_view kSiblingSuffix = ".tmp";
constexpr size_t kSiblingHexDigits = 8;
// A name longer than this is shortened inside the sibling's name, which must
// stay within the file system's limit of 255 bytes.
constexpr size_t kMaxNameInSibling = 200;
// A sibling whose lock is free may have just been created and not yet locked.
constexpr auto kStaleAfter = std::chrono::seconds(30);
// Past this many hops followLinks gives up, and the constructor records ELOOP, so a loop of links
// cannot go on without end.
constexpr int kMaxLinkHops = 40;

// Writes every byte, retrying on EINTR and carrying on after short writes. A write of zero bytes
// counts as a full disk (ENOSPC) so the loop cannot spin. On failure, errorNumber holds the cause
// and the bytes already written stay in the file.
bool writeAll(int fd, std::string_view bytes, int& errorNumber)
{
    while (! bytes.empty())
    {
        const auto count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
        {
            errorNumber = count < 0 ? errno : ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    // "a.wav" gives ".", "/a.wav" gives "/", and "/x/a.wav" gives "/x"; the root case keeps the
    // folder from becoming empty.
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows the last component through symbolic links; the folders on the way
// are left for the kernel to resolve, so ".." means what it means on disk.
bool followLinks(std::string& path)
{
    for (int hop = 0; hop < kMaxLinkHops; ++hop)
    {
        char target[PATH_MAX];
        // readlink adds no terminating zero, so the target is taken by its returned length.
        const auto length = ::readlink(path.c_str(), target, sizeof target);
        if (length < 0)
            return true; // not a link, or nothing there yet
        std::string next(target, static_cast<size_t>(length));
        // A relative target is read from the link's folder: /x/a.wav pointing to ../b.wav becomes
        // /x/../b.wav.
        path = next.starts_with('/') ? next : folderOf(path) + "/" + next;
    }
    // Still a link after every hop, which is treated as a loop.
    return false;
}

std::string shortenedName(std::string name)
{
    if (name.size() <= kMaxNameInSibling)
        return name;
    size_t cut = kMaxNameInSibling;
    // Bytes of the form 10xxxxxx continue a character, so stepping back over them cuts at a
    // character's first byte. For a 3-byte character at 199 to 201, the cut is 199 and the whole
    // character is dropped.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut; // never inside a UTF-8 character
    return name.substr(0, cut);
}

std::string randomHex()
{
    // One generator for the process, seeded once. It keeps state between calls, so the mutex stops
    // concurrent callers from interleaving.
    static std::mt19937_64 generator { std::random_device {}() };
    static std::mutex lock;
    std::uint64_t value;
    {
        const std::lock_guard<std::mutex> guard(lock);
        value = generator();
    }
    constexpr char digits[] = "0123456789abcdef";
    // Only the low 32 bits are used, lowest nibble first: 0x12ab gives "ba210000".
    std::string hex(kSiblingHexDigits, '0');
    for (auto& c : hex)
    {
        c = digits[value & 15];
        value >>= 4;
    }
    return hex;
}

// Siblings of our pattern whose writer is gone: every live writer holds an
// exclusive lock on its sibling until the rename, and a killed process loses
// its locks. Earlier versions left visible "NAME_tempHEX.corv" siblings of the
// project being saved; those of this destination go the same way.
void removeStaleSiblings(const std::string& folder, const std::string& destinationName)
{
    // A folder that cannot be listed is skipped, and the write goes ahead without cleanup.
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    const auto now = std::chrono::system_clock::now();
    while (const auto* entry = ::readdir(dir))
    {
        if (! AtomicFileWriter::isTemporarySiblingName(entry->d_name)
            && ! AtomicFileWriter::isOldTemporarySiblingName(entry->d_name, destinationName))
            continue;
        const auto path = folder + "/" + entry->d_name;
        // O_NOFOLLOW makes a link with a matching name fail to open, so it is left alone.
        // O_NONBLOCK keeps a FIFO with such a name from blocking the open.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            continue;
        struct stat info {};
        // Deleted only when it is a regular file, older than kStaleAfter, and its exclusive lock
        // is free. The age test covers the gap between another writer's open() and its flock().
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
            && now - std::chrono::system_clock::from_time_t(info.st_mtime) > kStaleAfter
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}

// An input stream over a descriptor that was checked to be a regular file.
class RegularFileStream final : public juce::InputStream
{
public:
    // Owns the descriptor and closes it on destruction; the length is the size found when the file
    // was opened.
    RegularFileStream(int descriptor, juce::int64 size) : fd(descriptor), length(size) {}
    ~RegularFileStream() override { ::close(fd); }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return failed || position >= length; }
    juce::int64 getPosition() override { return position; }

    bool setPosition(juce::int64 newPosition) override
    {
        // The position changes only when the seek succeeded.
        if (newPosition < 0 || ::lseek(fd, static_cast<off_t>(newPosition), SEEK_SET) < 0)
            return false;
        position = newPosition;
        return true;
    }

    // Errors read as the end: JUCE's readers take a negative count for a length.
    int read(void* destination, int bytes) override
    {
        if (failed || bytes <= 0)
            return 0;
        for (;;)
        {
            // Retries on interruption. At the end of the file the count is 0, which is returned
            // with the position unchanged.
            const auto count = ::read(fd, destination, static_cast<size_t>(bytes));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
            {
                failed = true;
                return 0;
            }
            position += count;
            return static_cast<int>(count);
        }
    }

    // Left public for readFailed. Once set, every read returns 0 and isExhausted is true.
    bool failed = false;

private:
    int fd;
    juce::int64 length;
    juce::int64 position = 0;
};
} // namespace

//==============================================================================
// The piecewise writer's stream: it writes through the owner's descriptor and
// records the first failure there, since JUCE's writers do not all check.
class AtomicFileWriter::Stream final : public juce::OutputStream
{
public:
    // Holds a reference to its writer, so the writer must outlive it.
    explicit Stream(AtomicFileWriter& w) : owner(w) {}

    // Nothing is buffered, since each write goes straight to the descriptor; finish() does the
    // syncing.
    void flush() override {}
    juce::int64 getPosition() override { return position; }

    bool setPosition(juce::int64 newPosition) override
    {
        // After a failed write, seeks are refused too, so a writer that patches a header cannot
        // appear to succeed.
        if (owner.streamFailed || ::lseek(owner.fd, static_cast<off_t>(newPosition), SEEK_SET) < 0)
            return false;
        position = newPosition;
        return true;
    }

    bool write(const void* data, size_t bytes) override
    {
        if (owner.streamFailed)
            return false;
        int errorNumber = 0;
        if (! writeAll(owner.fd, std::string_view(static_cast<const char*>(data), bytes), errorNumber))
        {
            owner.streamFailed = true;
            owner.streamErrno = errorNumber;
            return false;
        }
        // Advances only by bytes that were fully written.
        position += static_cast<juce::int64>(bytes);
        return true;
    }

private:
    AtomicFileWriter& owner;
    juce::int64 position = 0;
};

// Links are resolved once here, so every later step, including the rename, works on the file a
// link names rather than replacing the link. A loop is recorded as a replace failure, and open()
// then returns null.
AtomicFileWriter::AtomicFileWriter(const juce::File& destination)
    : targetPath(destination.getFullPathName().toStdString())
{
    if (! followLinks(targetPath))
        fail(FileFailure::replace, ELOOP);
}

AtomicFileWriter::~AtomicFileWriter()
{
    // Deletes an uncommitted sibling; after commit, it only closes.
    discard();
}

// Keeps the first cause and its error number, while later failures only discard again. It always
// returns false, so callers can return its result directly.
bool AtomicFileWriter::fail(FileFailure failure, int errorNumber)
{
    if (failed == FileFailure::none)
    {
        failed = failure;
        failedErrno = errorNumber;
    }
    discard();
    return false;
}

void AtomicFileWriter::discard()
{
    // Repeated calls do nothing once the descriptor is closed.
    if (fd < 0)
        return;
    if (! committed)
        ::unlink(temporaryPath.c_str());
    ::close(fd);
    fd = -1;
}

std::unique_ptr<juce::OutputStream> AtomicFileWriter::open()
{
    // One sibling per writer: a second open(), or one after a failure or a commit, returns null.
    if (failed != FileFailure::none || fd >= 0 || committed)
        return nullptr;

    struct stat existing {};
    // A missing destination is accepted, since the rename will create it.
    const bool exists = ::stat(targetPath.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        return fail(FileFailure::folder, EISDIR), nullptr;
    // A FIFO, device or socket is refused before anything is created beside it.
    if (exists && ! S_ISREG(existing.st_mode))
        return fail(FileFailure::notRegularFile, 0), nullptr;

    const auto folder = folderOf(targetPath);
    removeStaleSiblings(folder, nameOf(targetPath));
    // For /x/a.wav this gives "/x/.a.wav" followed by the marker; a long name is shortened first.
    const auto prefix = folder + "/." + shortenedName(nameOf(targetPath)) + std::string(kSiblingMarker);
    // Up to 16 random names are tried. Only a clash (EEXIST) tries again; any other error stops at
    // once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt)
    {
        temporaryPath = prefix + randomHex() + std::string(kSiblingSuffix);
        fd = ::open(temporaryPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
    {
        // Saved before further calls can overwrite errno.
        const int error = errno;
        // ENOENT or ENOTDIR here means the folder itself is missing.
        return fail(error == ENOENT || error == ENOTDIR ? FileFailure::missing : FileFailure::createTemporary, error), nullptr;
    }
    // Held until the rename, so that another writer never takes this sibling for a stale one.
    ::flock(fd, LOCK_EX | LOCK_NB);
    // The mask 07777 copies the permission bits together with setuid, setgid and sticky, so the
    // rename keeps them. A new destination gets 0666 less the umask.
    if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0)
        return fail(FileFailure::writeTemporary, errno), nullptr;
    return std::make_unique<Stream>(*this);
}

bool AtomicFileWriter::finish()
{
    // After success, and also after commit, this returns true. Without open() or after a failure
    // it returns false.
    if (fd < 0 || finished)
        return failed == FileFailure::none && finished;
    // A stream error recorded during writing surfaces here, and the sibling is deleted.
    if (streamFailed)
        return fail(FileFailure::writeTemporary, streamErrno);
    // Synced before the rename can make the new content visible.
    if (::fsync(fd) != 0)
        return fail(FileFailure::writeTemporary, errno);
    finished = true;
    return true;
}

bool AtomicFileWriter::write(std::string_view bytes)
{
    auto stream = open();
    if (stream == nullptr)
        return false;
    // The result is not checked here: a failed write sets streamFailed, which finish() turns into
    // writeTemporary.
    stream->write(bytes.data(), bytes.size());
    // The stream must be gone before finish().
    stream.reset();
    return finish();
}

bool AtomicFileWriter::commit()
{
    // Runs only after a successful finish(), and only once.
    if (! finished || committed || fd < 0)
        return false;
    // A plain rename: JUCE's move falls back to copying over the destination.
    if (::rename(temporaryPath.c_str(), targetPath.c_str()) != 0)
        return fail(FileFailure::replace, errno);
    // Set before discard(), which would otherwise unlink the sibling's path.
    committed = true;
    // The rename is the commit; closing cannot undo it, and the data were synced.
    discard();
    return true;
}

std::string AtomicFileWriter::failureMessage() const
{
    const auto name = nameOf(targetPath);
    const auto reason = systemErrorText(failedErrno);
    // none and the reading-side causes fall through to the general sentence.
    switch (failed)
    {
        case FileFailure::none:
            break;
        case FileFailure::folder:
            return "The destination " + name + " is a folder, not a file.";
        case FileFailure::notRegularFile:
            return "The destination " + name + " is not a regular file (a FIFO, device or socket); it was left as it was.";
        case FileFailure::missing:
            return "The folder for " + name + " does not exist.";
        case FileFailure::createTemporary:
            return "No temporary file could be created beside " + name + ": " + reason + ".";
        case FileFailure::writeTemporary:
            return "Writing " + name + " failed: " + reason + ". Nothing was replaced.";
        case FileFailure::replace:
            return "The new " + name + " could not be moved into place: " + reason + ".";
        case FileFailure::tooLarge:
        case FileFailure::unreadable:
            break;
    }
    return name + " could not be written.";
}

bool AtomicFileWriter::isTemporarySiblingName(std::string_view name)
{
    // Only the leading dot and the fixed ending are checked, so siblings of every destination in
    // the folder match. The extra byte is the leading dot; uppercase hex digits do not match.
    const size_t tail = kSiblingMarker.size() + kSiblingHexDigits + kSiblingSuffix.size();
    if (name.size() < 1 + tail || name.front() != '.' || ! name.ends_with(kSiblingSuffix))
        return false;
    const auto ending = name.substr(name.size() - tail);
    if (! ending.starts_with(kSiblingMarker))
        return false;
    const auto hex = ending.substr(kSiblingMarker.size(), kSiblingHexDigits);
    return std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool AtomicFileWriter::isOldTemporarySiblingName(std::string_view name, std::string_view destinationName)
{
    // The old writer's name: the project's name without ".corv", "_temp", the
    // lowercase hex of a 32-bit number without leading zeros, ".corv".
    constexpr std::string_view extension = ".corv";
    constexpr std::string_view marker = "_temp";
    // A destination without ".corv", or one that is only ".corv", matches nothing.
    if (! destinationName.ends_with(extension) || destinationName.size() == extension.size())
        return false;
    const auto stem = destinationName.substr(0, destinationName.size() - extension.size());
    if (! name.starts_with(stem) || ! name.ends_with(extension))
        return false;
    // For "Room_temp1a2b.corv" and stem "Room", rest is "_temp1a2b", which passes.
    // "Room_temp01.corv" fails on its leading zero, and "Room_temp.corv" fails on an empty hex
    // part.
    auto rest = name.substr(stem.size(), name.size() - stem.size() - extension.size());
    if (! rest.starts_with(marker))
        return false;
    const auto hex = rest.substr(marker.size());
    return ! hex.empty() && hex.size() <= 8 && (hex.size() == 1 || hex.front() != '0')
        && std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool writeFileAtomically(const juce::File& destination, std::string_view bytes)
{
    AtomicFileWriter writer(destination);
    // commit() runs only after write() succeeded; on any failure the destructor deletes the
    // sibling.
    return writer.write(bytes) && writer.commit();
}

bool readWholeFile(const juce::File& file, juce::MemoryBlock& data)
{
    juce::FileInputStream in(file);
    // Cleared first, so data is empty whenever opening fails.
    data.reset();
    if (! in.openedOk())
        return false;
    const auto size = in.getTotalLength();
    // Succeeds only when the bytes read equal the length and the stream reports its end.
    return size >= 0 && static_cast<juce::int64>(in.readIntoMemoryBlock(data)) == size && in.isExhausted();
}

std::unique_ptr<juce::InputStream> openRegularFile(const juce::File& file, juce::int64 maxBytes, FileFailure& failure,
                                                   int& errorNumber)
{
    const auto path = file.getFullPathName().toStdString();
    failure = FileFailure::none;
    errorNumber = 0;
    auto refuse = [&](FileFailure f, int e) -> std::unique_ptr<juce::InputStream> {
        failure = f;
        errorNumber = e;
        return nullptr;
    };
    // A negative maxBytes means no limit; with maxBytes 1000, a 1001-byte file gives tooLarge.
    auto judge = [&](const struct stat& info) {
        return S_ISDIR(info.st_mode)                                 ? FileFailure::folder
             : ! S_ISREG(info.st_mode)                               ? FileFailure::notRegularFile
             : maxBytes >= 0 && static_cast<juce::int64>(info.st_size) > maxBytes ? FileFailure::tooLarge
                                                                                  : FileFailure::none;
    };

    // Judged before opening: opening some devices already does something.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return refuse(errno == ENOENT || errno == ENOTDIR ? FileFailure::missing : FileFailure::unreadable, errno);
    if (const auto f = judge(info); f != FileFailure::none)
        return refuse(f, 0);

    // O_NONBLOCK keeps the open from blocking if a FIFO took the path's place after the stat.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return refuse(errno == ENOENT ? FileFailure::missing : FileFailure::unreadable, errno);
    // And again on what was opened, in case the path changed in between.
    const auto f = ::fstat(fd, &info) != 0 ? FileFailure::unreadable : judge(info);
    if (f != FileFailure::none)
    {
        // Saved before close() can change errno; an error number is passed on only for unreadable.
        const int e = errno;
        ::close(fd);
        return refuse(f, f == FileFailure::unreadable ? e : 0);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::make_unique<RegularFileStream>(fd, static_cast<juce::int64>(info.st_size));
}

bool readFailed(const juce::InputStream& stream)
{
    const auto* regular = dynamic_cast<const RegularFileStream*>(&stream);
    // Streams of any other type report false.
    return regular != nullptr && regular->failed;
}

std::string systemErrorText(int errorNumber)
{
    return std::generic_category().message(errorNumber);
}
} // namespace speaker
