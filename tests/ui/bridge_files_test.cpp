// Opening and saving projects, and the Analyzer's file exchange, through a
// scripted file dialog.

#include "UiTestSupport.h"

#include "model/ProjectDocument.h"
#include "support/FileSizeLimit.h"

#include <sys/fsuid.h>
#include <unistd.h>

namespace speaker::test
{
namespace
{
// Root writes into read-only folders; this thread's file access runs as
// nobody meanwhile, which also drops root's file capabilities.
class AsUnprivilegedFiles
{
public:
    // On Linux setfsuid changes only the identity used for file access checks; a non-root process
    // is left alone, since read-only folders already stop it.
    AsUnprivilegedFiles()
        : root(geteuid() == 0)
    {
        if (root)
            setfsuid(65534);
    }
    // Restoring fsuid 0 at scope end lets later cleanup, such as clearing read-only flags, run as
    // root again.
    ~AsUnprivilegedFiles()
    {
        if (root)
            setfsuid(0);
    }

private:
    bool root;
};

class FilesTest : public BridgeTest
{
protected:
    // Every request is recorded; the result callback is either kept in held for the test to answer
    // later, or answered with nextAnswer as it stood when the dialog opened, since the lambda
    // copies it.
    void SetUp() override
    {
        BridgeTest::SetUp();
        folder = juce::File::createTempFile("corvana-files");
        // createTempFile only picks an unused name; the folder itself is made here.
        ASSERT_TRUE(folder.createDirectory());
        bridgePlatform().openFileDialog = [this](const FileDialogRequest& request, FileDialogResult result) {
            dialogs.push_back(request);
            if (holdDialogs)
                held = result;
            else
                juce::MessageManager::callAsync([result, answer = nextAnswer] { result(answer); });
            // Returns an empty dialog handle.
            return std::unique_ptr<FileDialog>();
        };
    }

    void TearDown() override
    {
        // Read-only flags are cleared recursively first, so a locked subfolder left by a failed
        // assertion does not stop the delete.
        folder.setReadOnly(false, true);
        folder.deleteRecursively();
        BridgeTest::TearDown();
    }

    juce::File folder;
    // An empty file answers as a cancelled dialog.
    juce::File nextAnswer;
    std::vector<FileDialogRequest> dialogs;
    bool holdDialogs = false;
    FileDialogResult held;
};

TEST_F(FilesTest, SaveWritesProjectKeepsBackupAndNamesTheProject)
{
    auto& b = makeBridge();
    const auto room = folder.getChildFile("Room.corv");
    // The .txt extension is replaced by .corv, and the project takes its name from the file name
    // without extension.
    ASSERT_TRUE(b.saveProjectToFile(folder.getChildFile("Room.txt")));
    EXPECT_TRUE(room.existsAsFile());
    EXPECT_FALSE(folder.getChildFile("Room.txt").exists());
    EXPECT_EQ(b.getCurrentProjectFile(), room.getFullPathName());
    EXPECT_FALSE(engine->hasUnsavedChanges());
    EXPECT_EQ(engine->currentProjectName(), "Room");
    const auto first = room.loadFileAsString();
    EXPECT_EQ(juce::JSON::parse(first)["projectName"].toString(), "Room");

    call(b, "setParameter", { "masterVolumeDb", -3.0 });
    ASSERT_TRUE(b.saveProjectToFile(room));
    // A save over an existing project moves its old content to the same name with .backup.corv.
    const auto backup = folder.getChildFile("Room.backup.corv");
    EXPECT_EQ(backup.loadFileAsString(), first);
    const auto second = room.loadFileAsString();
    EXPECT_NE(second, first);

    call(b, "setParameter", { "masterVolumeDb", -9.0 });
    ASSERT_TRUE(b.saveProjectToFile(room));
    // The backup always holds the content just before the latest save, not the first one.
    EXPECT_EQ(backup.loadFileAsString(), second);

    // No temporary siblings are left behind.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 2);
}

TEST_F(FilesTest, SaveFailuresLeaveEverythingAsItWas)
{
    auto& b = makeBridge();
    PageSocket page(BridgeServer::instance().bridgePath(b.getWindowId()));
    // Waits until the page is connected, so nativeError messages have somewhere to go.
    ASSERT_TRUE(pumpUntil([&] { return BridgeServer::instance().connectionCount(b.getWindowId()) == 1; }));
    call(b, "setParameter", { "masterVolumeDb", -3.0 });
    ASSERT_TRUE(engine->hasUnsavedChanges());

    // A destination that is a folder.
    const auto asFolder = folder.getChildFile("Folder.corv");
    ASSERT_TRUE(asFolder.createDirectory());
    EXPECT_FALSE(b.saveProjectToFile(asFolder));
    juce::var message;
    ASSERT_TRUE(page.waitFor("nativeError", message));
    EXPECT_EQ(message.toString(), "The project could not replace its destination file.");
    EXPECT_TRUE(asFolder.isDirectory());

    // A read-only folder: nothing can be written beside the destination.
    const auto locked = folder.getChildFile("locked");
    ASSERT_TRUE(locked.createDirectory());
    const auto existing = locked.getChildFile("Old.corv");
    ASSERT_TRUE(existing.replaceWithText("previous"));
    ASSERT_TRUE(locked.setReadOnly(true));
    {
        // Scoped so root's fsuid comes back before waiting on the page; the probe proves the
        // folder is really closed to this thread.
        AsUnprivilegedFiles unprivileged;
        ASSERT_FALSE(locked.getChildFile("probe").create().wasOk());
        EXPECT_FALSE(b.saveProjectToFile(existing));
    }
    ASSERT_TRUE(page.waitFor("nativeError", message));
    EXPECT_EQ(message.toString(), "The temporary project file could not be written.");
    EXPECT_EQ(existing.loadFileAsString(), "previous");
    // Made writable again so later steps and cleanup can use it.
    locked.setReadOnly(false);

    // A backup sibling that cannot be replaced stops the save before the move.
    const auto guarded = folder.getChildFile("Guarded.corv");
    ASSERT_TRUE(guarded.replaceWithText("old"));
    // A folder at the backup's name cannot be replaced by a file.
    ASSERT_TRUE(folder.getChildFile("Guarded.backup.corv").createDirectory());
    EXPECT_FALSE(b.saveProjectToFile(guarded));
    ASSERT_TRUE(page.waitFor("nativeError", message));
    EXPECT_EQ(message.toString(), "The previous project could not be backed up to Guarded.backup.corv.");
    EXPECT_EQ(guarded.loadFileAsString(), "old");

    // A disk that fills up: neither a cut-short project nor a cut-short backup
    // replaces anything.
    const auto projectBytes = static_cast<rlim_t>(projectJsonText(engine->projectState()).size());
    const auto full = folder.getChildFile("Full.corv");
    const juce::String previous(std::string(projectBytes * 2 + 4096, 'p'));
    ASSERT_TRUE(full.replaceWithText(previous));
    const auto olderBackup = folder.getChildFile("Full.backup.corv");
    ASSERT_TRUE(olderBackup.replaceWithText("older"));
    const struct
    {
        rlim_t limit;
        const char* message;
    } fullDisks[] = {
        { projectBytes / 2, "The temporary project file could not be written." },
        { projectBytes + 1024, "The previous project could not be backed up to Full.backup.corv." },
    };
    for (const auto& disk : fullDisks)
    {
        {
            // Scoped so the limit is lifted before the page is read and files are compared.
            FileSizeLimit limit(disk.limit);
            ASSERT_TRUE(limit.isActive());
            EXPECT_FALSE(b.saveProjectToFile(full));
        }
        ASSERT_TRUE(page.waitFor("nativeError", message));
        EXPECT_EQ(message.toString(), disk.message);
        EXPECT_EQ(full.loadFileAsString(), previous);
        EXPECT_EQ(olderBackup.loadFileAsString(), "older");
    }

    // After every failure the project stays dirty and unbound to any file.
    EXPECT_TRUE(engine->hasUnsavedChanges());
    EXPECT_TRUE(b.getCurrentProjectFile().isEmpty());
}

TEST_F(FilesTest, FailedOpenKeepsProjectHistoryAndDirtyFlag)
{
    auto& b = makeBridge();
    PageSocket page(BridgeServer::instance().bridgePath(b.getWindowId()));
    ASSERT_TRUE(pumpUntil([&] { return BridgeServer::instance().connectionCount(b.getWindowId()) == 1; }));
    call(b, "setParameter", { "masterVolumeDb", -4.0 });
    // Taken after a change, so there is undo history to keep.
    const auto before = engine->getSettings();

    const auto broken = folder.getChildFile("Broken.corv");
    ASSERT_TRUE(broken.replaceWithText("{ not json"));
    nextAnswer = broken;
    // The dialog answers with the broken file; openProject answers false and leaves settings, undo
    // history and the dirty flag as they were.
    EXPECT_FALSE(static_cast<bool>(call(b, "openProject")));
    juce::var message;
    ASSERT_TRUE(page.waitFor("nativeError", message));
    EXPECT_EQ(message.toString(), "The project file is not valid JSON.");
    EXPECT_EQ(engine->getSettings(), before);
    EXPECT_TRUE(engine->canUndo());
    EXPECT_TRUE(engine->hasUnsavedChanges());
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Open Corvana project");
    EXPECT_EQ(dialogs[0].patterns, "*.corv;*.lmtr");
}

TEST_F(FilesTest, OpenFollowsTheFileNameAndLegacyFilesStayUnbound)
{
    std::vector<juce::File> noted;
    WindowCallbacks callbacks;
    // Saving, opening the renamed copy and opening the legacy file each add one entry, three in
    // all.
    callbacks.noteRecentProject = [&](const juce::File& f) { noted.push_back(f); };
    auto& withRecent = makeBridge({}, callbacks);
    const auto saved = folder.getChildFile("Stored.corv");
    ASSERT_TRUE(withRecent.saveProjectToFile(saved));
    const auto renamed = folder.getChildFile("Living Room.corv");
    ASSERT_TRUE(saved.copyFileTo(renamed));
    ASSERT_TRUE(withRecent.openProjectFile(renamed));
    EXPECT_EQ(engine->currentProjectName(), "Living Room");
    EXPECT_EQ(withRecent.getCurrentProjectFile(), renamed.getFullPathName());
    // Opening a project clears undo history and the dirty flag.
    EXPECT_FALSE(engine->canUndo());
    EXPECT_FALSE(engine->hasUnsavedChanges());

    const auto legacy = folder.getChildFile("Old.lmtr");
    ASSERT_TRUE(saved.copyFileTo(legacy));
    ASSERT_TRUE(withRecent.openProjectFile(legacy));
    // A .lmtr file opens but is not bound, so a later save cannot overwrite it.
    EXPECT_TRUE(withRecent.getCurrentProjectFile().isEmpty());
    ASSERT_EQ(noted.size(), 3u);
    EXPECT_EQ(noted.back(), legacy);

    // Save after a legacy open asks where to write.
    nextAnswer = folder.getChildFile("Converted");
    EXPECT_TRUE(static_cast<bool>(call(withRecent, "saveProject")));
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs.back().title, "Save Corvana project");
    EXPECT_TRUE(dialogs.back().save);
    EXPECT_TRUE(folder.getChildFile("Converted.corv").existsAsFile());
}

TEST_F(FilesTest, CancelledDialogsAnswerFalseSilently)
{
    auto& b = makeBridge();
    PageSocket page(BridgeServer::instance().bridgePath(b.getWindowId()));
    ASSERT_TRUE(pumpUntil([&] { return BridgeServer::instance().connectionCount(b.getWindowId()) == 1; }));
    // An empty answer acts as a cancel, which must answer false without a nativeError.
    nextAnswer = juce::File();
    for (const char* name : { "openProject", "saveProjectAs", "importAnalyzerTrace", "loadFir" })
        EXPECT_FALSE(static_cast<bool>(call(b, name, { "node", 0, "node1" }))) << name;
    EXPECT_FALSE(static_cast<bool>(call(b, "exportAnalyzerData", { "a.csv", "x" })));
    // Gives any late error time to arrive before counting none.
    pumpFor(100);
    EXPECT_EQ(page.count("nativeError"), 0);
}

TEST_F(FilesTest, LoadFirReadsTheChosenFileIntoBlocksAndChainsUndoably)
{
    auto& b = makeBridge();
    PageSocket page(BridgeServer::instance().bridgePath(b.getWindowId()));
    ASSERT_TRUE(pumpUntil([&] { return BridgeServer::instance().connectionCount(b.getWindowId()) == 1; }));
    // Three FIR targets: a canvas block, the input chain's "fir" on channel 1, and an output
    // module configured as an FIR.
    const auto block = call(b, "addCanvasModule", { "FIR Filter", 100.0, 100.0 }).toString();
    ASSERT_TRUE(block.isNotEmpty());
    const auto module = call(b, "insertModule", { "output", 1, "in", "right" }).toString();
    ASSERT_TRUE(module.isNotEmpty());
    ASSERT_GE(static_cast<juce::int64>(call(b, "configureModule", { "output", 1, module, "FIR Filter" })), 0);

    auto write = [this](const char* name, std::string_view bytes) {
        const auto file = folder.getChildFile(name);
        EXPECT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
        return file;
    };
    // A leading marker, a sample-rate header and a comment line between two coefficients; the
    // checks expect exactly two coefficients, the second -0.25, so the comment line is skipped.
    const auto good = write("Tweeter.txt", "\xef\xbb\xbf# sample_rate_hz: 48000\n0.5\n# a comment\n-0.25\n");
    struct Target
    {
        const char* scope;
        int channel;
        juce::String id;
    };
    const Target targets[] = { { "node", 0, block }, { "input", 1, "fir" }, { "output", 1, module } };
    // Taken before any load so the undo below can be compared with it.
    const auto moduleBefore = call(b, "getFirData", { "output", 1, module }).toString();
    for (const auto& t : targets)
    {
        nextAnswer = good;
        ASSERT_TRUE(static_cast<bool>(call(b, "loadFir", { t.scope, t.channel, t.id }))) << t.scope;
        EXPECT_EQ(dialogs.back().title, "Load FIR coefficients");
        EXPECT_EQ(dialogs.back().patterns, "*.txt;*.csv");
        EXPECT_FALSE(dialogs.back().save);
        const auto fir = juce::JSON::parse(call(b, "getFirData", { t.scope, t.channel, t.id }).toString());
        EXPECT_EQ(fir["fileName"].toString(), "Tweeter.txt") << t.scope;
        EXPECT_EQ(static_cast<int>(fir["sampleRateHz"]), 48000);
        ASSERT_EQ(fir["coefficients"].size(), 2) << t.scope;
        EXPECT_EQ(static_cast<double>(fir["coefficients"][1]), -0.25);
        EXPECT_EQ(engine->getLastUndoLabel(), "loadFir");
    }
    // Undo takes back the last load only.
    ASSERT_GE(static_cast<juce::int64>(call(b, "undo")), 0);
    EXPECT_EQ(call(b, "getFirData", { "output", 1, module }).toString(), moduleBefore);
    EXPECT_EQ(juce::JSON::parse(call(b, "getFirData", { "input", 1, "fir" }).toString())["coefficients"].size(), 2);
    pumpFor(50);
    EXPECT_EQ(page.count("nativeError"), 0);

    // Failures: false, one message, the loaded FIR untouched.
    struct Failure
    {
        juce::File file;
        const char* message;
    };
    // 44100 differs from the 48000 Hz set in SetUp; abc is not a number; Gone.txt is never
    // created.
    const Failure failures[] = {
        { write("Rate.txt", "# sample_rate_hz: 44100\n1\n"), "The FIR design sample rate does not match the audio device sample rate." },
        { write("Letters.txt", "# sample_rate_hz: 48000\nabc\n"), "Invalid FIR coefficient: abc" },
        { folder.getChildFile("Gone.txt"), "The FIR coefficient file does not exist." },
    };
    for (const auto& f : failures)
    {
        nextAnswer = f.file;
        // Cleared so an earlier message cannot satisfy the wait; the count after pumpFor then
        // proves one message per failure.
        page.clear();
        EXPECT_FALSE(static_cast<bool>(call(b, "loadFir", { "node", 0, block }))) << f.message;
        juce::var message;
        ASSERT_TRUE(page.waitFor("nativeError", message)) << f.message;
        EXPECT_EQ(message.toString(), f.message);
        pumpFor(20);
        EXPECT_EQ(page.count("nativeError"), 0) << "reported once";
    }
    // The block keeps the file loaded before the failures.
    EXPECT_EQ(juce::JSON::parse(call(b, "getFirData", { "node", 0, block }).toString())["fileName"].toString(), "Tweeter.txt");
}

TEST_F(FilesTest, LoadFirChecksAgainWhenTheDialogCloses)
{
    auto& b = makeBridge();
    PageSocket page(BridgeServer::instance().bridgePath(b.getWindowId()));
    ASSERT_TRUE(pumpUntil([&] { return BridgeServer::instance().connectionCount(b.getWindowId()) == 1; }));
    const auto block = call(b, "addCanvasModule", { "FIR Filter", 100.0, 100.0 }).toString();
    const auto file = folder.getChildFile("Woofer.txt");
    ASSERT_TRUE(file.replaceWithText("# Sample_Rate_Hz: 48000\n1\n", false, false, "\n"));
    // The dialog callback is kept in held, so the test can change the engine between opening and
    // answering.
    holdDialogs = true;

    // Invokes loadFir, waits for the dialog, runs meanwhile, answers with the file and expects
    // exactly one answer.
    auto answerHeldDialog = [&](const std::function<void()>& meanwhile) {
        auto result = std::make_shared<juce::var>();
        auto answers = std::make_shared<int>(0);
        b.invoke("loadFir", { "node", 0, block }, [result, answers](const juce::var& v) {
            *result = v;
            ++*answers;
        });
        EXPECT_TRUE(pumpUntil([&] { return held != nullptr; }));
        meanwhile();
        // std::exchange empties held, so the next wait sees only a newly opened dialog.
        auto answer = std::exchange(held, nullptr);
        answer(file);
        EXPECT_TRUE(pumpUntil([&] { return *answers > 0; }));
        EXPECT_EQ(*answers, 1);
        return static_cast<bool>(*result);
    };

    std::string error;
    // DSP starts while the dialog is open, so the load must fail once the answer arrives.
    EXPECT_FALSE(answerHeldDialog([&] { ASSERT_TRUE(engine->setRunning(true, error)) << error; }));
    juce::var message;
    ASSERT_TRUE(page.waitFor("nativeError", message));
    EXPECT_EQ(message.toString(), "Stop DSP before loading an FIR file.");

    // While DSP runs no dialog opens at all.
    const auto opened = dialogs.size();
    // With DSP running the call fails before a dialog opens, so the dialog count stays the same.
    EXPECT_FALSE(static_cast<bool>(call(b, "loadFir", { "node", 0, block })));
    EXPECT_EQ(dialogs.size(), opened);
    ASSERT_TRUE(page.waitFor("nativeError", message));
    EXPECT_EQ(message.toString(), "Stop DSP before loading an FIR file.");
    ASSERT_TRUE(engine->setRunning(false, error)) << error;

    // The block is removed while the dialog is open.
    EXPECT_FALSE(answerHeldDialog([&] { call(b, "removeCanvasNode", { block }); }));
    ASSERT_TRUE(page.waitFor("nativeError", message));
    EXPECT_EQ(message.toString(), "The FIR module no longer exists.");

    // A second dialog replaces the first, which answers false; a window that
    // goes answers its open dialog false; a late answer finds nobody.
    std::vector<juce::var> answers;
    auto record = [&answers](const juce::var& v) { answers.push_back(v); };
    b.invoke("loadFir", { "input", 0, "fir" }, record);
    ASSERT_TRUE(pumpUntil([&] { return held != nullptr; }));
    auto first = std::exchange(held, nullptr);
    // A second dialog from the same window makes the first answer false at once, which the wait on
    // answers.size() == 1 observes.
    b.invoke("importAnalyzerTrace", {}, record);
    ASSERT_TRUE(pumpUntil([&] { return held != nullptr && answers.size() == 1; }));
    EXPECT_FALSE(static_cast<bool>(answers[0]));
    auto second = std::exchange(held, nullptr);
    // The page's own call with its dialog open: the window goes, and the page
    // hears nothing more.
    page.call("importAnalyzerTrace", {}, 77);
    ASSERT_TRUE(pumpUntil([&] { return held != nullptr && answers.size() == 2; }));
    auto third = std::exchange(held, nullptr);
    page.clear();
    // Destroying the window leaves answers at two; the page's call gets no completion.
    bridges.clear();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(static_cast<bool>(answers[1]));
    // Answering the stale dialogs after the window is gone must change nothing, as the counts
    // below check.
    first(file);
    second(file);
    third(file);
    pumpFor(50);
    EXPECT_EQ(answers.size(), 2u);
    EXPECT_EQ(page.count("__juce__complete"), 0);
}

TEST_F(FilesTest, NewProjectFromAnyWindowUnbindsTheMainWindowsFile)
{
    auto& main = makeBridge();
    auto& routing = makeBridge("routing");
    ASSERT_TRUE(main.saveProjectToFile(folder.getChildFile("Room.corv")));
    ASSERT_TRUE(main.getCurrentProjectFile().isNotEmpty());
    // A reset from the routing window unbinds the main window's file.
    EXPECT_TRUE(static_cast<bool>(call(routing, "resetProject", { "stereo", juce::Array<juce::var> { 2, 2 } })));
    EXPECT_TRUE(main.getCurrentProjectFile().isEmpty()) << "the next Save would overwrite Room.corv";

    ASSERT_TRUE(main.saveProjectToFile(folder.getChildFile("Room.corv")));
    EXPECT_TRUE(static_cast<bool>(call(routing, "resetProjectForCurrentDevice")));
    EXPECT_TRUE(main.getCurrentProjectFile().isEmpty());
}

TEST_F(FilesTest, AnalyzerExportsCheckSizesAndPngData)
{
    auto& b = makeBridge();
    PageSocket page(BridgeServer::instance().bridgePath(b.getWindowId()));
    ASSERT_TRUE(pumpUntil([&] { return BridgeServer::instance().connectionCount(b.getWindowId()) == 1; }));

    nextAnswer = folder.getChildFile("curve");
    // Both CRLF and a lone CR are written as LF.
    ASSERT_TRUE(static_cast<bool>(call(b, "exportAnalyzerData", { "Response.csv", "f,db\r\n1,2\r3,4\n" })));
    EXPECT_EQ(folder.getChildFile("curve.csv").loadFileAsString(), "f,db\n1,2\n3,4\n");
    EXPECT_EQ(dialogs.back().title, "Export Analyzer data");
    EXPECT_EQ(dialogs.back().patterns, "*.csv");

    juce::MemoryBlock png;
    // The header bytes plus twenty zero bytes make 36 bytes; the written file has the same size,
    // so the decoded bytes are written unchanged.
    const unsigned char header[] = { 137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82 };
    png.append(header, sizeof(header));
    png.append(std::string(20, '\0').data(), 20);
    nextAnswer = folder.getChildFile("graph");
    // The page sends standard Base64 (JUCE's MemoryBlock encoding is its own).
    auto base64 = [](const juce::MemoryBlock& bytes) { return juce::Base64::toBase64(bytes.getData(), bytes.getSize()); };
    page.clear();
    dialogs.clear();
    ASSERT_TRUE(static_cast<bool>(call(b, "exportAnalyzerPng", { "Graph", base64(png) })));
    const auto written = folder.getChildFile("graph.png");
    EXPECT_EQ(written.getSize(), static_cast<juce::int64>(png.getSize()));
    EXPECT_EQ(dialogs.back().title, "Export Analyzer graph");

    juce::MemoryBlock jpeg;
    const unsigned char jpegHeader[] = { 0xff, 0xd8, 0xff, 0xe0 };
    for (int i = 0; i < 10; ++i)
        jpeg.append(jpegHeader, sizeof(jpegHeader));
    // Non-PNG bytes, Base64 one character short, a character outside the Base64 alphabet, and
    // surplus padding.
    const juce::String invalid[] = { base64(jpeg), base64(png).dropLastCharacters(1), "AAAA*AAA", base64(png) + "=" };
    for (const auto& text : invalid)
    {
        EXPECT_FALSE(static_cast<bool>(call(b, "exportAnalyzerPng", { "Graph.png", text })));
        juce::var message;
        ASSERT_TRUE(page.waitFor("nativeError", message));
        EXPECT_EQ(message.toString(), "The Analyzer PNG data is invalid.");
    }

    // One byte over each export limit: refused before any dialog opens.
    dialogs.clear();
    // 67108864 is 64 × 1048576; 134217728 Base64 characters decode to 100663296 bytes, 96 ×
    // 1048576; each string is one character over.
    const struct
    {
        const char* function;
        std::string content;
        const char* message;
    } oversized[] = {
        { "exportAnalyzerData", std::string(67108864 + 1, 'a'), "The Analyzer export is larger than 64 MB." },
        { "exportAnalyzerPng", std::string(134217728 + 1, 'A'), "The Analyzer PNG export is larger than 96 MB." },
    };
    for (const auto& c : oversized)
    {
        EXPECT_FALSE(static_cast<bool>(call(b, c.function, { "Big", juce::String(c.content) }))) << c.function;
        juce::var message;
        ASSERT_TRUE(page.waitFor("nativeError", message)) << c.function;
        EXPECT_EQ(message.toString(), c.message);
    }
    EXPECT_TRUE(dialogs.empty());

    // A trace larger than 32 MB.
    const auto big = folder.getChildFile("big.frd");
    {
        // 33 blocks of 1048576 bytes give 34603008 bytes, just over 32 MB; the scope closes the
        // stream before the import reads it.
        juce::FileOutputStream out(big);
        std::string block(1 << 20, '1');
        for (int i = 0; i < 33; ++i)
            out.write(block.data(), block.size());
    }
    nextAnswer = big;
    EXPECT_FALSE(static_cast<bool>(call(b, "importAnalyzerTrace")));
    juce::var message;
    ASSERT_TRUE(page.waitFor("nativeError", message));
    EXPECT_EQ(message.toString(), "The Analyzer trace is missing or larger than 32 MB.");

    const auto trace = folder.getChildFile("driver.frd");
    ASSERT_TRUE(trace.replaceWithText("20 80 0\n", false, false, "\n"));
    nextAnswer = trace;
    // A small trace comes back with its file name and its content unchanged.
    const auto answer = juce::JSON::parse(call(b, "importAnalyzerTrace").toString());
    EXPECT_EQ(answer["fileName"].toString(), "driver.frd");
    EXPECT_EQ(answer["content"].toString(), "20 80 0\n");
}
} // namespace
} // namespace speaker::test

namespace speaker::test
{
// An analysis result stays current while what analyses read is unchanged: the
// page keys results on this fingerprint, which a save and an open keep, while
// the revision counters move on.
TEST_F(FilesTest, SaveAndOpenKeepTheAnalysisFingerprint)
{
    auto& b = makeBridge();
    std::string error, id;
    // The gain node is added through the engine, not the bridge.
    ASSERT_TRUE(engine->addCanvasModule(static_cast<int>(ProcessingModuleKind::gain), 10, 10, {}, id, error)) << error;
    // Values that fifteen significant digits do not hold.
    const double gain = -1.0 / 3.0;
    const double master = -2.0 / 7.0;
    const auto gainPath = "nodes." + juce::String(id) + ".gainDb";
    call(b, "setParameter", { gainPath, gain });
    call(b, "setParameter", { "masterVolumeDb", master });
    // Reparses the engine state at each call, so every check sees the current fingerprint.
    const auto state = [&] { return juce::JSON::parse(engine->stateJson()); };
    const auto fingerprint = state()["analysisFingerprint"].toString();
    ASSERT_TRUE(fingerprint.isNotEmpty());

    // Moving a node changes only its place, which analyses do not read.
    ASSERT_TRUE(engine->moveCanvasNode(id, 40.5, 50.25, error)) << error;
    EXPECT_EQ(state()["analysisFingerprint"].toString(), fingerprint) << "a place is not analysed";
    call(b, "setParameter", { gainPath, -1.0 });
    EXPECT_NE(state()["analysisFingerprint"].toString(), fingerprint);
    // Undo restores -1/3, and with it the earlier fingerprint, so the fingerprint follows values
    // rather than history.
    call(b, "undo");
    EXPECT_EQ(state()["analysisFingerprint"].toString(), fingerprint);

    const auto file = folder.getChildFile("Room.corv");
    ASSERT_TRUE(b.saveProjectToFile(file));
    // Taken after the save, so the check below shows that opening moves the revision on.
    const auto revision = static_cast<juce::int64>(state()["analysisRevision"]);
    ASSERT_TRUE(b.openProjectFile(file));
    const auto reopened = state();
    EXPECT_NE(static_cast<juce::int64>(reopened["analysisRevision"]), revision);
    EXPECT_EQ(reopened["analysisFingerprint"].toString(), fingerprint);
    // Exact equality shows both values survive the round trip through the file at full precision.
    EXPECT_EQ(engine->getSettings().masterVolumeDb, master);
    EXPECT_EQ(findCanvasNode(engine->getSettings(), id)->processor.gainDb, gain);
}
} // namespace speaker::test
