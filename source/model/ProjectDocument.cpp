#include "model/ProjectDocument.h"

#include "model/AtomicFile.h"
#include "model/Json.h"
#include "model/ProjectFile.h"

#include <cerrno>
#include <vector>

namespace speaker
{
namespace
{
constexpr const char* kNotJson = "The project file is not valid JSON.";

// Turns an open failure into the message shown to the user. Any other kind, unreadable included,
// appends the system's text for errorNumber.
std::string openFailureMessage(FileFailure failure, int errorNumber)
{
    switch (failure)
    {
        case FileFailure::missing:
            return "The project file does not exist.";
        case FileFailure::folder:
            return "The project path names a folder, not a project file.";
        case FileFailure::notRegularFile:
            return "The project file is not a regular file (a FIFO, device or socket), so it is not read.";
        case FileFailure::tooLarge:
            return "The project file is larger than 64 MB, far more than any project needs, so it is not read.";
        default:
            return "The project file could not be read: " + systemErrorText(errorNumber) + ".";
    }
}

// JSON may carry U+0000 as "\u0000", but JUCE's strings end there: a name would
// be cut short without a word, and two ids could become one.
bool containsNulEscape(std::string_view text)
{
    // Most texts have none at all, which a plain search tells fastest.
    if (text.find("\\u0000") == std::string_view::npos)
        return false;
    // Tracks whether i is inside a string literal. After a backslash the next character is
    // skipped, so an escaped quote does not end the string and an escaped backslash followed by
    // u0000 is not counted.
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (! inString)
            inString = c == '"';
        else if (c == '"')
            inString = false;
        else if (c == '\\')
        {
            if (text.substr(i + 1, 5) == "u0000")
                return true;
            ++i;
        }
    }
    return false;
}

bool readText(std::string_view utf8, bool inPlace, AppSettings& settings, std::string& error)
{
    if (utf8.substr(0, 3) == "\xEF\xBB\xBF")
        utf8.remove_prefix(3);

    juce::var parsed;
    if (! (inPlace ? parseJsonInPlace(utf8, parsed) : parseJson(utf8, parsed)))
    {
        error = kNotJson;
        return false;
    }
    // The scan runs only after parsing has succeeded, so its simple quote tracking sees
    // well-formed JSON.
    if (containsNulEscape(utf8))
    {
        error = "A text in the project file contains a NUL character (\\u0000), which a project cannot hold.";
        return false;
    }

    // Converting into a local keeps `settings` unchanged when the tree is refused.
    AppSettings result;
    std::string message;
    if (! settingsFromVar(parsed, result, message))
    {
        // A refusal that leaves no message of its own falls back to the not-JSON text.
        error = message.empty() ? kNotJson : message;
        return false;
    }
    settings = std::move(result);
    return true;
}
} // namespace

bool readProjectFile(const juce::File& file, AppSettings& settings, std::string& error)
{
    FileFailure failure;
    int errorNumber;
    const auto in = openRegularFile(file, kMaxProjectFileBytes, failure, errorNumber);
    if (in == nullptr)
    {
        error = openFailureMessage(failure, errorNumber);
        return false;
    }
    // Read to the end, checking the limit again in case the file grows meanwhile.
    std::string bytes;
    // Reserving the reported length plus the read-ahead usually avoids growth during reading and
    // makes the later reserve unnecessary.
    bytes.reserve(static_cast<size_t>(in->getTotalLength()) + kJsonReadAhead);
    std::vector<char> piece(1 << 16);
    for (int read; (read = in->read(piece.data(), static_cast<int>(piece.size()))) > 0;)
    {
        // The check runs before appending, so the string never holds more than the limit.
        if (bytes.size() + static_cast<size_t>(read) > static_cast<size_t>(kMaxProjectFileBytes))
        {
            error = openFailureMessage(FileFailure::tooLarge, 0);
            return false;
        }
        bytes.append(piece.data(), static_cast<size_t>(read));
    }
    // When the stream reports a read failure, the bytes are not parsed as if they were a short
    // file; the failure is reported as unreadable with EIO.
    if (readFailed(*in))
    {
        error = openFailureMessage(FileFailure::unreadable, EIO);
        return false;
    }
    // Room after the text spares the JSON reader a copy of it.
    if (bytes.capacity() - bytes.size() < kJsonReadAhead)
        bytes.reserve(bytes.size() + kJsonReadAhead);
    // inPlace is true only here, where the spare capacity has just been ensured. readProjectText
    // passes false because its caller's buffer may end right at the text.
    return readText(bytes, true, settings, error);
}

bool readProjectText(std::string_view utf8, AppSettings& settings, std::string& error)
{
    return readText(utf8, false, settings, error);
}

std::string projectJsonText(const juce::var& project)
{
    return toJsonText(project);
}

bool writeTextFileAtomically(const juce::File& destination, const std::string& text, std::string& error)
{
    AtomicFileWriter writer(destination);
    // commit runs only after a successful write. Either failure is reported with the writer's own
    // message.
    if (writer.write(text) && writer.commit())
        return true;
    error = writer.failureMessage();
    return false;
}
} // namespace speaker
