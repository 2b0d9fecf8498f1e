// serve's file browser: paths stay inside the root, listings stay short, and
// the page's answers reach the same readers and writers as a native dialog's.

#include "UiTestSupport.h"

#include "ui/BridgeArguments.h"
#include "ui/ServerFiles.h"

#include <cstdlib>
#include <unistd.h>

namespace speaker::test
{
namespace
{
using bridge::object;

// The fixture builds base/root and base/outside in a fresh temp location, with three symlinks in
// root: "out" to outside, "in" to sub, and "dangling.corv" to a missing file outside. TearDown
// removes the whole tree.
class ServerFilesTest : public BridgeTest
{
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        // createTempFile only picks an unused name; the createDirectory call on root/sub below
        // also creates base and root.
        base = juce::File::createTempFile("corvana-serve-files");
        root = base.getChildFile("root");
        outside = base.getChildFile("outside");
        ASSERT_TRUE(root.getChildFile("sub").createDirectory());
        ASSERT_TRUE(outside.createDirectory());
        ASSERT_TRUE(root.getChildFile("a.txt").replaceWithText("a"));
        ASSERT_TRUE(outside.getChildFile("secret.txt").replaceWithText("secret"));
        ASSERT_EQ(::symlink(outside.getFullPathName().toRawUTF8(), root.getChildFile("out").getFullPathName().toRawUTF8()), 0);
        // The target is relative, so it resolves against root and "in" stays inside the root.
        ASSERT_EQ(::symlink("sub", root.getChildFile("in").getFullPathName().toRawUTF8()), 0);
        ASSERT_EQ(::symlink(outside.getChildFile("gone.corv").getFullPathName().toRawUTF8(),
                            root.getChildFile("dangling.corv").getFullPathName().toRawUTF8()),
                  0);
    }

    void TearDown() override
    {
        base.deleteRecursively();
        BridgeTest::TearDown();
    }

    // Starts a native call that opens the page's dialog; answers its id.
    int startDialog(WebUIBridge& b, PageSocket& page, const juce::String& name, std::initializer_list<juce::var> list,
                    std::shared_ptr<juce::var> result)
    {
        juce::Array<juce::var> args;
        for (const auto& v : list)
            args.add(v);
        *result = juce::var("pending");
        b.invoke(name, args, [result](const juce::var& v) { *result = v; });
        juce::var request;
        EXPECT_TRUE(page.waitFor("fileDialogRequested", request)) << name;
        // The request may arrive as a JSON string rather than an object, so it is parsed before
        // its fields are read.
        if (request.isString())
            request = juce::JSON::parse(request.toString());
        lastRequest = request;
        return static_cast<int>(request["id"]);
    }

    juce::File base, root, outside;
    juce::var lastRequest;
};

TEST_F(ServerFilesTest, PathsAreResolvedAndKeptInsideTheRoot)
{
    // Expected paths are built from the canonical root because resolveInRoot returns resolved
    // paths.
    char* resolvedRoot = ::realpath(root.getFullPathName().toRawUTF8(), nullptr);
    const auto realRoot = juce::File(juce::String(resolvedRoot));
    std::free(resolvedRoot);
    // mayBeNew lets the last component not exist yet. "in/new.corv" passes through the inner
    // symlink to sub. "out" refuses even new names. "dangling.corv" is refused because its target
    // lies outside. "missing/new.corv" fails because its parent is absent. Control characters are
    // refused.
    const struct
    {
        juce::String path;
        bool mayBeNew;
        juce::String expected; // relative to the root; empty when refused
    } cases[] = {
        { "a.txt", false, "a.txt" },
        { "sub/../a.txt", false, "a.txt" },
        { "", false, "." },
        { root.getChildFile("a.txt").getFullPathName(), false, "a.txt" },
        { "in/new.corv", true, "sub/new.corv" },
        { "new.corv", true, "new.corv" },
        { "..", false, {} },
        { "../outside/secret.txt", false, {} },
        { "sub/../../outside/secret.txt", false, {} },
        { outside.getChildFile("secret.txt").getFullPathName(), false, {} },
        { "/", false, {} },
        { "/etc/passwd", false, {} },
        { "out", false, {} },
        { "out/secret.txt", false, {} },
        { "out/new.corv", true, {} },
        { "dangling.corv", true, {} },
        { "missing.txt", false, {} },
        { "missing/new.corv", true, {} },
        { "a\x01.txt", true, {} },
        { "new\n.corv", true, {} },
        { juce::String("tab\t"), true, {} },
        { juce::String("del\x7f"), true, {} },
    };
    for (const auto& c : cases)
    {
        std::string error;
        const auto resolved = serverFiles::resolveInRoot(root, c.path, c.mayBeNew, error);
        if (c.expected.isEmpty())
        {
            EXPECT_FALSE(resolved.has_value()) << c.path << " -> " << resolved->getFullPathName();
            EXPECT_FALSE(error.empty()) << c.path;
        }
        else
        {
            ASSERT_TRUE(resolved.has_value()) << c.path << ": " << error;
            // "." stands for the root itself, which the empty path resolves to.
            EXPECT_EQ(*resolved, c.expected == "." ? realRoot : realRoot.getChildFile(c.expected)) << c.path;
        }
    }
}

TEST_F(ServerFilesTest, NothingOutsideTheRootIsProbed)
{
    // Missing or present, a path outside the root gets the same answer.
    std::string present, missing, inside;
    // Both outside paths fail with the same message whether or not the target exists, so errors
    // reveal nothing about files beyond the root, while a missing file inside gets a different
    // message.
    EXPECT_FALSE(serverFiles::resolveInRoot(root, "../outside/secret.txt", false, present));
    EXPECT_FALSE(serverFiles::resolveInRoot(root, "../outside/none/none.txt", false, missing));
    EXPECT_FALSE(serverFiles::resolveInRoot(root, "sub/none.txt", false, inside));
    EXPECT_EQ(missing, present);
    EXPECT_NE(inside, present);
}

TEST_F(ServerFilesTest, ListingsPutFoldersFirstFilterByPatternAndStopAtTheCap)
{
    // Twelve traces, one hidden trace and one more folder give the listing enough entries to
    // exceed the cap of 5 below.
    for (int i = 1; i <= 12; ++i)
        ASSERT_TRUE(root.getChildFile("trace" + juce::String(i) + ".frd").replaceWithText("1 2 3"));
    ASSERT_TRUE(root.getChildFile(".hidden.frd").replaceWithText("x"));
    ASSERT_TRUE(root.getChildFile("Zeta").createDirectory());

    std::string error;
    // Patterns are semicolon-separated and "*.TXT" matches a.txt, so matching ignores case.
    // Sorting also ignores case, because "Zeta" follows "sub". Of 4 folders, a.txt and 12 traces,
    // the first 5 are kept and 12 are omitted; the hidden file is neither listed nor counted.
    auto listing = serverFiles::listFolder(root, {}, "*.frd;*.TXT", error, 5);
    ASSERT_TRUE(listing.isObject()) << error;
    const auto* entries = listing["entries"].getArray();
    ASSERT_NE(entries, nullptr);
    juce::StringArray names;
    for (const auto& e : *entries)
        names.add(e["name"].toString() + (static_cast<bool>(e["folder"]) ? "/" : ""));
    // "out" and "in" lead to folders; "dangling.corv" matches no pattern.
    EXPECT_EQ(names.joinIntoString(" "), "in/ out/ sub/ Zeta/ a.txt");
    EXPECT_EQ(static_cast<int>(listing["omitted"]), 12);
    // Listing the root gives no parent, so the page cannot step above it.
    EXPECT_TRUE(listing["parent"].isVoid());

    listing = serverFiles::listFolder(root, {}, "*.frd", error);
    // With the default cap all 16 matches appear: 4 folders, then the traces. Index 5 holding
    // trace2.frd, not trace10.frd, shows that numbers in names sort by value.
    EXPECT_EQ(listing["entries"].getArray()->size(), 16);
    EXPECT_EQ((*listing["entries"].getArray())[5]["name"].toString(), "trace2.frd");
    EXPECT_EQ(static_cast<int>(listing["omitted"]), 0);

    listing = serverFiles::listFolder(root, "sub", "*", error);
    ASSERT_TRUE(listing.isObject()) << error;
    // A subfolder's parent is the root itself.
    EXPECT_EQ(juce::File(listing["parent"].toString()), juce::File(listing["root"].toString()));

    // Listing is refused for a symlink that leaves the root, for "..", for a file, and for a
    // missing folder, and each refusal sets an error.
    for (const auto* refused : { "out", "..", "a.txt", "missing" })
    {
        error.clear();
        EXPECT_TRUE(serverFiles::listFolder(root, refused, "*", error).isVoid()) << refused;
        EXPECT_FALSE(error.empty()) << refused;
    }

    // A new folder may contain a space. Creating it a second time fails, and creating one through
    // the "out" symlink leaves nothing outside.
    EXPECT_TRUE(serverFiles::createFolder(root, "sub/New Folder", error).has_value()) << error;
    EXPECT_TRUE(root.getChildFile("sub/New Folder").isDirectory());
    EXPECT_FALSE(serverFiles::createFolder(root, "sub/New Folder", error).has_value());
    EXPECT_FALSE(serverFiles::createFolder(root, "out/Escaped", error).has_value());
    EXPECT_FALSE(outside.getChildFile("Escaped").exists());
}

TEST_F(ServerFilesTest, ThePageAnswersDialogsWithServerFilesUploadsAndDownloads)
{
    // Setting pageFileRoot makes the page answer dialogs from files under root.
    bridgePlatform().pageFileRoot = root;
    auto& b = makeBridge();
    PageSocket page(BridgeServer::instance().bridgePath(b.getWindowId()));
    ASSERT_TRUE(pumpUntil([&] { return BridgeServer::instance().connectionCount(b.getWindowId()) == 1; }));
    auto result = std::make_shared<juce::var>();
    // Explicit "\n" line endings let the read content be compared byte for byte.
    ASSERT_TRUE(root.getChildFile("sub/room.frd").replaceWithText("100 1 0\n200 2 0\n", false, false, "\n"));

    // A trace from the server; a way out of the root is refused and the dialog stays open.
    int id = startDialog(b, page, "importAnalyzerTrace", {}, result);
    EXPECT_EQ(lastRequest["title"].toString(), "Import Analyzer trace");
    EXPECT_EQ(lastRequest["patterns"].toString(), "*.frd;*.csv;*.txt");
    EXPECT_TRUE(static_cast<bool>(lastRequest["upload"]));
    EXPECT_FALSE(static_cast<bool>(lastRequest["download"]));
    // Each escape attempt, including a control character in the name, returns an error and leaves
    // the dialog open for another answer.
    for (const auto& escape : { juce::var("../outside/secret.txt"), juce::var(outside.getChildFile("secret.txt").getFullPathName()),
                                juce::var("out/secret.txt"), juce::var("sub/room\x01.frd") })
    {
        const auto answer = call(b, "answerFileDialog", { id, escape });
        EXPECT_TRUE(answer["error"].toString().isNotEmpty()) << escape.toString();
        EXPECT_EQ(result->toString(), "pending");
    }
    EXPECT_TRUE(static_cast<bool>(call(b, "answerFileDialog", { id, "sub/room.frd" })["ok"]));
    ASSERT_TRUE(pumpUntil([&] { return result->toString() != "pending"; }));
    auto trace = juce::JSON::parse(result->toString());
    EXPECT_EQ(trace["fileName"].toString(), "room.frd");
    EXPECT_EQ(trace["content"].toString(), "100 1 0\n200 2 0\n");

    // An upload passes through the same reader, within the same size limit.
    id = startDialog(b, page, "importAnalyzerTrace", {}, result);
    const juce::String uploaded = "300 3 0\n";
    const auto upload = [](const juce::String& name, const juce::String& base64) {
        return juce::var(object({ { "upload", object({ { "name", name }, { "base64", base64 } }) } }));
    };
    // Each "AAAA" decodes to 3 bytes, so kMaxUploadBytes/3 + 4 repeats decode to more than
    // kMaxUploadBytes bytes and are refused.
    const juce::String tooLarge = juce::String::repeatedString("AAAA", static_cast<int>(serverFiles::kMaxUploadBytes / 3 + 4));
    EXPECT_EQ(call(b, "answerFileDialog", { id, upload("big.frd", tooLarge) })["error"].toString(), "The file is larger than 64 MB.");
    // Upload names are checked like paths, so "../x.frd" is refused.
    EXPECT_TRUE(call(b, "answerFileDialog", { id, upload("../x.frd", "AAAA") })["error"].toString().isNotEmpty());
    EXPECT_TRUE(static_cast<bool>(
        call(b, "answerFileDialog", { id, upload("mine.frd", juce::Base64::toBase64(uploaded.toRawUTF8(), 8)) })["ok"]));
    ASSERT_TRUE(pumpUntil([&] { return result->toString() != "pending"; }));
    trace = juce::JSON::parse(result->toString());
    EXPECT_EQ(trace["fileName"].toString(), "mine.frd");
    EXPECT_EQ(trace["content"].toString(), uploaded);

    // A trace on the server larger than 32 MB is refused as before.
    const auto huge = root.getChildFile("huge.frd");
    ASSERT_TRUE(huge.create().wasOk());
    // 33554433 bytes is 32 MiB plus one, just over the trace limit, so the callback answers false.
    ASSERT_EQ(::truncate(huge.getFullPathName().toRawUTF8(), 33554433), 0);
    id = startDialog(b, page, "importAnalyzerTrace", {}, result);
    call(b, "answerFileDialog", { id, "huge.frd" });
    ASSERT_TRUE(pumpUntil([&] { return result->toString() != "pending"; }));
    EXPECT_FALSE(static_cast<bool>(*result));

    // An export written on the server, and the same bytes as a download.
    id = startDialog(b, page, "exportAnalyzerData", { "Response.csv", "f,db\r\n1,2\n" }, result);
    EXPECT_TRUE(static_cast<bool>(lastRequest["download"]));
    EXPECT_TRUE(static_cast<bool>(lastRequest["save"]));
    EXPECT_EQ(lastRequest["name"].toString(), "Response.csv");
    // The CRLF in the exported content is written as "\n", as the check below shows.
    call(b, "answerFileDialog", { id, "sub/curve.csv" });
    ASSERT_TRUE(pumpUntil([&] { return result->toString() != "pending"; }));
    EXPECT_EQ(root.getChildFile("sub/curve.csv").loadFileAsString(), "f,db\n1,2\n");
    id = startDialog(b, page, "exportAnalyzerData", { "Response.csv", "f,db\r\n1,2\n" }, result);
    // The last folder used comes first; an existing file is replaced only after a yes.
    EXPECT_EQ(juce::File(lastRequest["folder"].toString()).getFileName(), "sub");
    EXPECT_TRUE(static_cast<bool>(call(b, "answerFileDialog", { id, "sub/curve.csv" })["exists"]));
    // "sub/curve" also reports exists, because the .csv extension is added before the check.
    EXPECT_TRUE(static_cast<bool>(call(b, "answerFileDialog", { id, "sub/curve" })["exists"])) << "the name it is written as";
    EXPECT_EQ(result->toString(), "pending");
    // The download returns the same normalised bytes as base64 and completes the native call with
    // true.
    const auto download = call(b, "answerFileDialog", { id, object({ { "download", true } }) });
    EXPECT_EQ(download["fileName"].toString(), "Response.csv");
    juce::MemoryOutputStream decoded;
    ASSERT_TRUE(juce::Base64::convertFromBase64(decoded, download["base64"].toString()));
    EXPECT_EQ(decoded.toString(), "f,db\n1,2\n");
    EXPECT_TRUE(static_cast<bool>(*result));

    // Save As into a new file; a new dialog closes the one still open, which answers false.
    id = startDialog(b, page, "saveProjectAs", {}, result);
    auto second = std::make_shared<juce::var>();
    // Opening a second dialog closes the first: the page gets fileDialogClosed with the old id,
    // the first call answers false, and the stale id is refused afterwards.
    const int next = startDialog(b, page, "saveProjectAs", {}, second);
    juce::var closed;
    ASSERT_TRUE(page.waitFor("fileDialogClosed", closed));
    EXPECT_EQ(static_cast<int>(closed), id);
    EXPECT_FALSE(static_cast<bool>(*result));
    EXPECT_TRUE(call(b, "answerFileDialog", { id, "stale.corv" })["error"].toString().isNotEmpty());
    // "in/Room" resolves through the symlink into sub and gains the .corv extension.
    call(b, "answerFileDialog", { next, "in/Room" });
    ASSERT_TRUE(pumpUntil([&] { return second->toString() != "pending"; }));
    EXPECT_TRUE(static_cast<bool>(*second));
    EXPECT_TRUE(root.getChildFile("sub/Room.corv").existsAsFile());
    // A name typed with another extension is asked about as the file it becomes.
    id = startDialog(b, page, "saveProjectAs", {}, result);
    // "Room.txt" becomes Room.corv, which now exists, so the page is asked to confirm and nothing
    // is written yet.
    EXPECT_TRUE(static_cast<bool>(call(b, "answerFileDialog", { id, "sub/Room.txt" })["exists"]));
    EXPECT_EQ(result->toString(), "pending");
    // A void answer cancels the dialog.
    call(b, "answerFileDialog", { id, juce::var() });
    ASSERT_TRUE(pumpUntil([&] { return result->toString() != "pending"; }));

    // Cancelled.
    id = startDialog(b, page, "openProject", {}, result);
    // Opening a project offers no upload.
    EXPECT_FALSE(static_cast<bool>(lastRequest["upload"]));
    call(b, "answerFileDialog", { id, juce::var() });
    ASSERT_TRUE(pumpUntil([&] { return result->toString() != "pending"; }));
    EXPECT_FALSE(static_cast<bool>(*result));
}

TEST_F(ServerFilesTest, WithoutARootThePageCannotListOrCreate)
{
    // This bridge is made without setting pageFileRoot; listing and folder creation through it
    // both fail, and nothing is created.
    auto& b = makeBridge();
    EXPECT_TRUE(call(b, "listFolder", { root.getFullPathName(), "*" })["error"].toString().isNotEmpty());
    EXPECT_TRUE(call(b, "createFolder", { root.getChildFile("x").getFullPathName() })["error"].toString().isNotEmpty());
    EXPECT_FALSE(root.getChildFile("x").exists());
}
} // namespace
} // namespace speaker::test
