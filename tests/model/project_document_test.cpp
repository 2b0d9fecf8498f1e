/*
 * Tests reading project text into AppSettings and writing files with writeTextFileAtomically.
 * readError checks that a refused text leaves the settings exactly as they were, and returns the
 * message meant for the user. The AtomicWrite fixture gives each test a fresh temporary folder,
 * and its TearDown undoes any read-only or immutable state so the folder can be deleted. The write
 * tests check that the destination is replaced only as a whole, keeps its permissions, can be
 * written through symbolic links, and that stale temporary siblings are cleared while a live
 * writer's sibling and unrelated files stay.
 */
#include "model/AtomicFile.h"
#include "model/ProjectDocument.h"
#include "model/ProjectFile.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <unistd.h>

using namespace speaker;

namespace
{
std::string defaultProjectText()
{
    // The default stereo settings as the file text that a save would produce.
    return projectJsonText(settingsToVar(makeDefaultSettings("stereo", {}), true));
}

std::string readError(const std::string& text)
{
    // Settings start from mono and are compared whole afterwards, so any partial change made by a
    // refused read would show.
    AppSettings settings = makeDefaultSettings("mono", {});
    const auto before = settings;
    std::string error;
    EXPECT_FALSE(readProjectText(text, settings, error));
    EXPECT_EQ(settings, before);
    return error;
}
} // namespace

TEST(ProjectDocument, ReadsWhatItWrites)
{
    AppSettings settings;
    std::string error;
    ASSERT_TRUE(readProjectText(defaultProjectText(), settings, error)) << error;
    EXPECT_EQ(settings, makeDefaultSettings("stereo", {}));
    // A leading UTF-8 byte order mark is skipped, not refused.
    ASSERT_TRUE(readProjectText("\xEF\xBB\xBF" + defaultProjectText(), settings, error)) << error;
}

TEST(ProjectDocument, RefusesTextThatIsNotJson)
{
    const std::string notJson = "The project file is not valid JSON.";
    EXPECT_EQ(readError(""), notJson);
    EXPECT_EQ(readError("{\"schemaVersion\": 3,"), notJson);
    // 100000 brackets and 300 matched levels are both past the nesting limit, so they are reported
    // as not JSON.
    EXPECT_EQ(readError(std::string(100000, '[')), notJson);
    EXPECT_EQ(readError(std::string(300, '[') + std::string(300, ']')), notJson);
    // The oversized number is valid JSON (it reads as a double), so the refusal names the version
    // instead.
    EXPECT_EQ(readError(R"({"schemaVersion": 12345678901234567890123})"), "Unsupported project format version.");
    EXPECT_EQ(readError("{\"projectName\": \"\xF0\"}"), notJson);
    EXPECT_EQ(readError(R"({"schemaVersion": -x9999999999999999})"), notJson);

    // Brackets and digits inside strings, and long decimals, are ordinary text.
    EXPECT_EQ(readError(R"({"schemaVersion": 3, "projectName": ")" + std::string(1000, '[') + R"("})"),
              "The project is missing its input or output configuration.");
    EXPECT_EQ(readError(R"({"schemaVersion": 3, "x": "123456789012345678901234", "y": 0.1234567890123456789012})"),
              "The project is missing its input or output configuration.");
    EXPECT_EQ(readError("[]"), "The project root must be a JSON object.");
}

// JUCE's strings end at U+0000, so a name holding one would be cut short.
TEST(ProjectDocument, RefusesANulCharacterInsteadOfCuttingTextShort)
{
    // withName inserts text right after the opening quote of projectName, so it comes before the
    // existing name.
    const auto text = defaultProjectText();
    const std::string key = "\"projectName\": \"";
    const auto at = text.find(key);
    ASSERT_NE(at, std::string::npos);
    auto withName = [&](const std::string& escaped) { return std::string(text).insert(at + key.size(), escaped); };

    const std::string refused = "A text in the project file contains a NUL character (\\u0000), which a project cannot hold.";
    EXPECT_EQ(readError(withName("Room\\u0000B")), refused);
    EXPECT_EQ(readError(withName("\\u0000")), refused);
    // A NUL in a key is refused with the same message as one in a value.
    EXPECT_EQ(readError(R"({"a\u0000": 1})"), refused);

    // An escaped backslash before "u0000" is ordinary text.
    AppSettings settings;
    std::string error;
    // The JSON holds an escaped backslash followed by "u0000", which reads as ordinary characters
    // with no NUL. The prefix check allows for the default name that follows.
    ASSERT_TRUE(readProjectText(withName("Room\\\\u0000"), settings, error)) << error;
    EXPECT_EQ(settings.projectName.rfind("Room\\u0000", 0), 0u) << settings.projectName;
}

class AtomicWrite : public ::testing::Test
{
protected:
    // createTempFile gives a unique path that does not yet exist, and SetUp turns it into a
    // folder.
    juce::File folder = juce::File::createTempFile("corvana-write-test");
    void SetUp() override { ASSERT_TRUE(folder.createDirectory()); }
    void TearDown() override
    {
        // The immutable flag is cleared and write permission restored first, or deleting the
        // folder would fail.
        setImmutable(false);
        chmod(folder.getFullPathName().toRawUTF8(), 0755);
        folder.deleteRecursively();
    }

    // Permissions do not bind root, so root makes the folder immutable instead.
    bool makeFolderReadOnly()
    {
        // For a normal user, mode 0555 removes write permission on the folder.
        if (geteuid() != 0)
            return chmod(folder.getFullPathName().toRawUTF8(), 0555) == 0;
        return setImmutable(true);
    }

    bool setImmutable(bool on)
    {
        if (geteuid() != 0)
            return false;
        // Runs chattr through the shell and discards its error output. It is only tried as root,
        // and success means the command exited with 0.
        const auto command = std::string("chattr ") + (on ? "+i " : "-i ") + "'" + folder.getFullPathName().toStdString() + "' 2>/dev/null";
        return std::system(command.c_str()) == 0;
    }
};

TEST_F(AtomicWrite, ReplacesTheDestinationAndLeavesNoTemporaryFile)
{
    const auto destination = folder.getChildFile("Room.corv");
    ASSERT_TRUE(destination.replaceWithText("old"));
    std::string error;
    ASSERT_TRUE(writeTextFileAtomically(destination, "new text", error)) << error;
    EXPECT_EQ(destination.loadFileAsString(), "new text");
    // A single child means no temporary sibling was left beside the destination.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
}

TEST_F(AtomicWrite, FailuresLeaveTheDestinationAlone)
{
    std::string error;
    const auto subfolder = folder.getChildFile("Room.corv");
    ASSERT_TRUE(subfolder.createDirectory());
    // A destination that is a folder is refused with a message, and the folder is kept.
    EXPECT_FALSE(writeTextFileAtomically(subfolder, "text", error));
    EXPECT_EQ(error, "The destination Room.corv is a folder, not a file.");
    EXPECT_TRUE(subfolder.isDirectory());

    const auto destination = folder.getChildFile("Kept.corv");
    ASSERT_TRUE(destination.replaceWithText("old"));
    // The rest of the test is skipped when the folder can be made neither read-only nor immutable.
    if (! makeFolderReadOnly())
        GTEST_SKIP() << "this file system cannot make a folder read-only";
    EXPECT_FALSE(writeTextFileAtomically(destination, "new", error));
    // Only the prefix is fixed, because the system's reason follows it.
    EXPECT_EQ(error.rfind("No temporary file could be created beside Kept.corv: ", 0), 0u) << error;
    EXPECT_EQ(destination.loadFileAsString(), "old");
}

TEST_F(AtomicWrite, AWriteCutShortFailsAndKeepsTheDestinationWhole)
{
    const auto destination = folder.getChildFile("Room.corv");
    ASSERT_TRUE(destination.replaceWithText("old"));
    const std::string text(4000, 'x');
    std::string error;
    {
        // The size limit holds only inside this block. 4000 bytes exceed the 1000-byte limit, so
        // the write is cut short.
        FileSizeLimit limit(1000);
        ASSERT_TRUE(limit.isActive());
        EXPECT_FALSE(writeTextFileAtomically(destination, text, error));
    }
    EXPECT_EQ(error, "Writing Room.corv failed: File too large. Nothing was replaced.");
    EXPECT_EQ(destination.loadFileAsString(), "old");
    // The partly written temporary file must be removed, leaving only the destination.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1) << "the cut-short sibling is gone";
}

// Siblings are hidden and carry no project extension; those of a writer that
// died (its lock gone, not touched for a while) go at the next write into the
// folder, and so do the visible "Room_tempHEX.corv" ones earlier versions left
// beside the project, while a live writer's sibling and other files stay.
TEST_F(AtomicWrite, SiblingsAreHiddenAndStaleOnesAreRemoved)
{
    const auto destination = folder.getChildFile("Room.corv");
    // The live writer has written but not committed, so its hidden sibling stays in the folder
    // while the test runs.
    AtomicFileWriter live(folder.getChildFile("Live.corv"));
    ASSERT_TRUE(live.write("in progress"));
    // The ".*" pattern matches hidden names, and the only one present so far is the live writer's
    // sibling.
    const auto siblings = folder.findChildFiles(juce::File::findFiles, false, ".*");
    ASSERT_EQ(siblings.size(), 1);
    const auto liveSibling = siblings[0];
    EXPECT_FALSE(liveSibling.hasFileExtension(".corv")) << liveSibling.getFileName();
    EXPECT_TRUE(AtomicFileWriter::isTemporarySiblingName(liveSibling.getFileName().toStdString()));

    auto make = [&](const std::string& name, bool old) {
        const auto f = folder.getChildFile(juce::String(name));
        EXPECT_TRUE(f.replaceWithText("left"));
        if (old)
        {
            EXPECT_TRUE(f.setLastModificationTime(juce::Time::getCurrentTime() - juce::RelativeTime::hours(1)));
        }
        return f;
    };
    // Hidden siblings backdated by an hour are removed whatever project they belong to, while a
    // fresh one is kept.
    const auto stale = make(".Room.corv.corvana-0123abcd.tmp", true);
    const auto staleOther = make(".Other.wav.corvana-ffffffff.tmp", true);
    const auto fresh = make(".Room.corv.corvana-89abcdef.tmp", false);
    // Visible old siblings of this destination, with lowercase hex after "_temp", are removed; a
    // fresh one is kept.
    const auto oldSiblings = { make("Room_temp1a2b.corv", true), make("Room_tempfffffffe.corv", true) };
    const auto freshOld = make("Room_temp5c.corv", false);
    // These are kept although they are old, because each breaks the name pattern. Examples are
    // uppercase hex, seven or nine hex digits, no digits, a leading zero, an extra suffix or
    // extension, another stem, extra words, or no pattern at all.
    const auto notOurs = { make(".Room.corv.corvana-0123ABCD.tmp", true), make(".Room.corv.corvana-0123abc.tmp", true),
                           make(".hidden", true), make("Room_temp1A2B.corv", true), make("Room_temp.corv", true),
                           make("Room_temp123456789.corv", true), make("Room_temp01a2.corv", true),
                           make("Room_temp1a2b.corv.bak", true), make("Room_temp1a2b.txt", true),
                           make("Other_temp1a2b.corv", true), make("Room_temp1a2b copy.corv", true),
                           make("Room_temp_1a2b.corv", true), make("Big Room_temp1a2b.corv", true) };
    // Backdating the live sibling leaves only its writer's lock to keep it.
    ASSERT_TRUE(liveSibling.setLastModificationTime(juce::Time::getCurrentTime() - juce::RelativeTime::hours(1)));

    std::string error;
    ASSERT_TRUE(writeTextFileAtomically(destination, "saved", error)) << error;
    EXPECT_FALSE(stale.exists());
    EXPECT_FALSE(staleOther.exists());
    EXPECT_TRUE(fresh.exists());
    for (const auto& f : oldSiblings)
        EXPECT_FALSE(f.exists()) << f.getFileName();
    EXPECT_TRUE(freshOld.exists()) << "perhaps still being written";
    EXPECT_TRUE(liveSibling.exists()) << "its writer still holds it";
    for (const auto& f : notOurs)
        EXPECT_TRUE(f.exists()) << f.getFileName();
    // The live writer can still commit after the sweep, and its text lands in place.
    ASSERT_TRUE(live.commit());
    EXPECT_EQ(folder.getChildFile("Live.corv").loadFileAsString(), "in progress");
}

TEST_F(AtomicWrite, WritesThroughSymbolicLinks)
{
    // The first link is relative and points to the target; the chained link points by absolute
    // path to the first link.
    const auto target = folder.getChildFile("real/Room.corv");
    ASSERT_TRUE(target.create().wasOk());
    ASSERT_EQ(chmod(target.getFullPathName().toRawUTF8(), 0640), 0);
    const auto link = folder.getChildFile("Room.corv");
    const auto chained = folder.getChildFile("Chained.corv");
    ASSERT_EQ(symlink("real/Room.corv", link.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ(symlink(link.getFullPathName().toRawUTF8(), chained.getFullPathName().toRawUTF8()), 0);

    std::string error;
    for (const auto& [through, text] : { std::pair { link, "one" }, std::pair { chained, "two" } })
    {
        ASSERT_TRUE(writeTextFileAtomically(through, text, error)) << error;
        // The link itself stays a link while the new text lands in its final target.
        EXPECT_TRUE(through.isSymbolicLink());
        EXPECT_EQ(target.loadFileAsString(), text);
    }
    struct stat info {};
    ASSERT_EQ(stat(target.getFullPathName().toRawUTF8(), &info), 0);
    // The target's 0640 mode survives being replaced through the links.
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    // A link to nothing yet creates its target, as editors do; a loop is refused.
    const auto dangling = folder.getChildFile("New.corv");
    ASSERT_EQ(symlink("real/New.corv", dangling.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE(writeTextFileAtomically(dangling, "new", error)) << error;
    EXPECT_EQ(folder.getChildFile("real/New.corv").loadFileAsString(), "new");
    const auto loop = folder.getChildFile("Loop.corv");
    ASSERT_EQ(symlink("Loop.corv", loop.getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE(writeTextFileAtomically(loop, "x", error));
    // The self-referencing link fails with the system's loop message and is left as it was.
    EXPECT_EQ(error, "The new Loop.corv could not be moved into place: Too many levels of symbolic links.");
    EXPECT_TRUE(loop.isSymbolicLink());
    // The real folder holds only Room.corv and New.corv, so the failed write left no temporary
    // file behind.
    EXPECT_EQ(folder.getChildFile("real").getNumberOfChildFiles(juce::File::findFiles), 2) << "no sibling left";
}

TEST_F(AtomicWrite, AReplacedFileKeepsItsPermissions)
{
    const auto destination = folder.getChildFile("Private.corv");
    ASSERT_TRUE(destination.replaceWithText("old"));
    // Mode 0600 is set so the check below can see whether the replaced file kept its mode rather
    // than taking a default.
    ASSERT_EQ(chmod(destination.getFullPathName().toRawUTF8(), 0600), 0);
    std::string error;
    ASSERT_TRUE(writeTextFileAtomically(destination, "new", error)) << error;
    struct stat info {};
    ASSERT_EQ(stat(destination.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(destination.loadFileAsString(), "new");
}
