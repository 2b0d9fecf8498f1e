// Project file operations and the file dialogs the native functions open.

#include "ui/WebUIBridge.h"

#include "engine/AudioEngine.h"
#include "model/AtomicFile.h"
#include "model/ProjectDocument.h"
#include "model/ProjectFile.h"
#include "ui/BridgeArguments.h"
#include "ui/BridgeProtocol.h"
#include "ui/ServerFiles.h"

namespace speaker
{
using bridge::object;

namespace
{
// The comparison ignores case, so "Room.CORV" counts as a project file.
bool hasProjectExtension(const juce::File& f) { return f.getFileExtension().equalsIgnoreCase(".corv"); }

std::string fileStem(const juce::File& f) { return f.getFileNameWithoutExtension().toStdString(); }
} // namespace

// Same as the overload below, but any failure is shown to the user through reportFailure.
bool WebUIBridge::openProjectFile(const juce::File& file)
{
    std::string error;
    if (openProjectFile(file, error))
        return true;
    reportFailure(error);
    return false;
}

bool WebUIBridge::openProjectFile(const juce::File& file, std::string& error)
{
    // Opening is refused outright while the engine is running.
    if (engine.isRunning())
    {
        error = "Stop DSP before opening a project containing FIR coefficients.";
        return false;
    }

    AppSettings settings;
    if (! readProjectFile(file, settings, error))
    {
        // readProjectFile can fail without filling in a message, so a default one is supplied.
        if (error.empty())
            error = "The project file is not valid JSON.";
        return false;
    }
    // The project takes its name from the file name, replacing any name stored inside the file.
    settings.projectName = fileStem(file);
    if (! engine.applySettings(std::move(settings), error))
        return false;
    // History and the unsaved flag are cleared only after the settings were applied, so a failed
    // open leaves the current project's undo history intact.
    engine.clearHistory();
    engine.clearUnsavedChanges();
    // A file without the .corv extension still opens but is not bound to the window, so the next
    // Save asks for a name instead of overwriting that file.
    currentProjectFile = hasProjectExtension(file) ? file.getFullPathName() : juce::String();
    if (callbacks.noteRecentProject)
        callbacks.noteRecentProject(file);
    return true;
}

bool WebUIBridge::saveProjectToFile(juce::File file)
{
    // "Room" becomes "Room.corv", while "room.CORV" is kept as it is.
    if (! hasProjectExtension(file))
        file = file.withFileExtension(".corv");
    auto fail = [&](const std::string& message) {
        reportFailure(message.empty() ? "The project could not be written." : message);
        return false;
    };

    auto project = engine.projectState();
    const auto name = fileStem(file);
    // The file's own name is written into the saved JSON, so the stored name matches the file
    // name.
    if (auto* o = project.getDynamicObject())
        o->setProperty("projectName", juce::String(name));
    const auto text = projectJsonText(project);

    if (file.isDirectory())
        return fail("The project could not replace its destination file.");

    // The text goes to a temporary file first; the destination is not replaced until commit.
    AtomicFileWriter writer(file);
    if (! writer.write(text))
        return fail("The temporary project file could not be written.");

    // An existing project is copied to a sibling backup before it is replaced; for example,
    // "Room.corv" is copied to "Room.backup.corv". If the backup fails, the save stops before
    // commit.
    if (file.existsAsFile())
    {
        const auto backup = file.getSiblingFile(file.getFileNameWithoutExtension() + ".backup" + file.getFileExtension());
        juce::MemoryBlock previous;
        if (! readWholeFile(file, previous)
            || ! writeFileAtomically(backup, std::string_view(static_cast<const char*>(previous.getData()), previous.getSize())))
            return fail("The previous project could not be backed up to " + backup.getFileName().toStdString() + ".");
    }

    if (! writer.commit())
        return fail("The project could not replace its destination file.");

    // The window's file, its name and its saved state change only after a successful commit.
    currentProjectFile = file.getFullPathName();
    engine.setProjectName(name);
    engine.clearUnsavedChanges();
    if (callbacks.noteRecentProject)
        callbacks.noteRecentProject(file);
    return true;
}

// Binds the window to a file and takes its name without writing anything.
void WebUIBridge::adoptNewProjectFile(const juce::File& file)
{
    currentProjectFile = file.getFullPathName();
    engine.setProjectName(fileStem(file));
}

void WebUIBridge::saveProjectAsChosenFile(NativeCompletion done)
{
    // The dialog starts at the current file if there is one, otherwise at "<project name>.corv" in
    // the user's documents folder.
    const auto start = currentProjectFile.isNotEmpty()
                           ? juce::File(currentProjectFile)
                           : juce::File::getSpecialLocation(juce::File::userDocumentsDirectory)
                                 .getChildFile(juce::String(engine.currentProjectName()) + ".corv");
    // This is a save dialog with no download and no upload, and ".corv" is forced onto the typed
    // name. The same done callback is passed as the completion that answers false when the dialog
    // is cancelled.
    openDialog({ "Save Corvana project", start, "*.corv", true, nullptr, false, ".corv", true },
               [done](WebUIBridge& self, juce::File file) {
                   // The extension is added here as well, for dialog results that come back
                   // without it.
                   if (! hasProjectExtension(file))
                       file = file.withFileExtension(".corv");
                   done(self.saveProjectToFile(file));
               },
               done);
}

// A new project from any window unbinds the main window's file, so that the
// next Save asks for a name instead of writing over the old project.
void WebUIBridge::forgetMainWindowProjectFile()
{
    currentProjectFile = {};
    // A window with an empty moduleId counts as a main window here.
    for (auto* other : bridge::liveBridges())
        if (other->moduleId.isEmpty())
            other->currentProjectFile = {};
}

//==============================================================================
void WebUIBridge::openDialog(const FileDialogRequest& request,
                             std::function<void(WebUIBridge&, const juce::File&)> chosen, NativeCompletion completion)
{
    // One dialog per window: the one still open is closed and answers false.
    activeChooser.reset();
    activeChooserCompletion(false);
    // The new completion is kept so that a later dialog can answer it false when it replaces this
    // one.
    activeChooserCompletion = completion;
    auto& platform = bridgePlatform();
    // When a page file root is set, the dialog is drawn by the page and the platform's dialog is
    // never used.
    if (platform.pageFileRoot != juce::File())
        return openPageDialog(request, std::move(chosen), std::move(completion));
    // When the platform offers no dialog, the request is answered false at once.
    if (! platform.openFileDialog)
    {
        activeChooserCompletion = {};
        completion(false);
        return;
    }
    // A weak reference is used because the window may be destroyed before the dialog answers. A
    // cancel, given as juce::File(), or a closed window answers false.
    activeChooser = platform.openFileDialog(
        request, [weak = juce::WeakReference<WebUIBridge>(this), chosen, completion](const juce::File& file) {
            auto* self = weak.get();
            if (self == nullptr || file == juce::File())
            {
                completion(false);
                return;
            }
            // The stored completion is cleared before chosen runs, so a later openDialog does not
            // answer this finished request false a second time.
            self->activeChooserCompletion = {};
            chosen(*self, file);
        });
}

//==============================================================================
void WebUIBridge::openPageDialog(const FileDialogRequest& request,
                                 std::function<void(WebUIBridge&, const juce::File&)> chosen, NativeCompletion completion)
{
    // Only one page dialog exists at a time; an earlier one is closed and answers false.
    closePageDialog();
    const auto root = bridgePlatform().pageFileRoot;
    // The folder of the suggested file when it lies inside the root, else the
    // folder last used, else the root.
    std::string ignored;
    // The last-used folder is kept only while it still resolves inside the root. Otherwise the
    // resolved root is used, or the raw root if even that fails.
    auto folder = pageDialogFolder;
    if (request.start != juce::File())
        if (const auto inside = serverFiles::resolveInRoot(root, request.start.getParentDirectory().getFullPathName(), false, ignored))
            folder = *inside;
    if (folder == juce::File() || ! serverFiles::resolveInRoot(root, folder.getFullPathName(), false, ignored))
        folder = serverFiles::resolveInRoot(root, {}, false, ignored).value_or(root);

    // Each dialog gets a new id, so an answer meant for a replaced dialog is refused. The calling
    // page is recorded so the request and its close event go to that page only.
    pageDialog = PageDialog { ++lastPageDialogId, request, std::move(chosen), std::move(completion), callingPage };
    // Only whether a download is offered reaches the page; the bytes are sent later, in
    // answerPageDialog.
    emitToPage(pageDialog->page, "fileDialogRequested", object({ { "id", pageDialog->id },
                                               { "title", request.title },
                                               { "patterns", request.patterns },
                                               { "save", request.save },
                                               { "folder", folder.getFullPathName() },
                                               { "name", request.start.getFileName() },
                                               { "upload", request.upload },
                                               { "download", request.download != nullptr } }));
}

void WebUIBridge::emitToPage(std::optional<BridgeConnectionId> page, const juce::String& name, const juce::var& payload)
{
    // Without a recorded page, the event goes through emitEvent instead.
    if (! page)
        return emitEvent(name, payload);
    // Nothing is sent while a visibility check exists and reports the web view as hidden.
    if (isWebViewVisible && ! isWebViewVisible())
        return;
    BridgeServer::instance().sendTo(windowId, *page, encodeBridgeMessage(name, payload));
}

void WebUIBridge::closePageDialog()
{
    if (! pageDialog)
        return;
    // The dialog is moved out and reset before its completion runs, so a completion that opens a
    // new dialog does not have it cleared again.
    auto closed = std::move(*pageDialog);
    pageDialog.reset();
    emitToPage(closed.page, "fileDialogClosed", closed.id);
    closed.completion(false);
}

juce::var WebUIBridge::answerPageDialog(int id, const juce::var& answer)
{
    // An answer is refused when its id is wrong, or when both pages are known and differ. Every
    // refusal returns before take, so the dialog stays open for another answer.
    if (! pageDialog || pageDialog->id != id || (pageDialog->page && callingPage && *pageDialog->page != *callingPage))
        return object({ { "error", "The file dialog is no longer open." } });
    auto refuse = [](const std::string& message) { return object({ { "error", juce::String(message) } }); };
    auto take = [this] {
        auto taken = std::move(*pageDialog);
        pageDialog.reset();
        return taken;
    };
    const auto root = bridgePlatform().pageFileRoot;

    // A void, undefined or false answer counts as a cancel.
    if (answer.isVoid() || answer.isUndefined() || (answer.isBool() && ! static_cast<bool>(answer)))
    {
        take().completion(false);
        return object({ { "ok", true } });
    }

    // A path, or {path, replace}: a save over an existing file needs the
    // user's yes first, which the page asks for when told the file exists.
    const auto path = answer.isString() ? answer : answer.getProperty("path", {});
    if (path.isString())
    {
        std::string error;
        const bool save = pageDialog->request.save;
        auto file = serverFiles::resolveInRoot(root, path.toString(), save, error);
        const auto& request = pageDialog->request;
        const auto& extension = request.extension;
        // With the extension forced, "x.txt" becomes "x.corv". Otherwise only a name with no
        // extension, such as "x", gets one. The new path is resolved again so it is checked
        // against the root.
        if (file && save && extension.isNotEmpty()
            && (request.forceExtension ? ! file->hasFileExtension(extension) : file->getFileExtension().isEmpty()))
            file = serverFiles::resolveInRoot(root, file->withFileExtension(extension).getFullPathName(), save, error);
        if (! file)
            return refuse(error);
        if (file->isDirectory())
            return refuse("The location is a folder.");
        // Saving over an existing file needs replace set to true. Without it, the answer reports
        // that the file exists and gives its path so the page can ask the user.
        if (save && file->exists() && ! static_cast<bool>(answer.getProperty("replace", false)))
            return object({ { "exists", true }, { "path", file->getFullPathName() } });
        // The folder is remembered as the starting folder for the next page dialog.
        pageDialogFolder = file->getParentDirectory();
        auto dialog = take();
        dialog.chosen(*this, *file);
        return object({ { "ok", true } });
    }

    if (static_cast<bool>(answer.getProperty("download", false)))
    {
        if (pageDialog->request.download == nullptr)
            return refuse("This dialog offers no download.");
        auto dialog = take();
        const auto& bytes = *dialog.request.download;
        // For a download, the completion receives true and the bytes go back to the page as
        // base64, along with the suggested file name.
        dialog.completion(true);
        return object({ { "fileName", dialog.request.start.getFileName() },
                        { "base64", juce::Base64::toBase64(bytes.data(), bytes.size()) } });
    }

    const auto upload = answer.getProperty("upload", {});
    if (upload.isObject())
    {
        if (! pageDialog->request.upload)
            return refuse("This dialog takes no file from your computer.");
        const auto name = upload.getProperty("name", {}).toString();
        const auto base64 = upload.getProperty("base64", {}).toString();
        // The name must be non-empty, must not be "." or "..", must have no control characters,
        // and must come back unchanged from createLegalFileName, so it cannot point outside the
        // upload folder.
        if (serverFiles::hasControlCharacters(name) || juce::File::createLegalFileName(name) != name || name.isEmpty()
            || name == "." || name == "..")
            return refuse("The name contains characters that are not allowed.");
        // The size is estimated from the base64 length before decoding: every 4 characters give at
        // most 3 bytes, so 8 characters give 6. The 2 extra bytes allow for padding.
        if (static_cast<std::size_t>(base64.length()) / 4 * 3 > serverFiles::kMaxUploadBytes + 2)
            return refuse("The file is larger than 64 MB.");
        juce::MemoryBlock bytes;
        {
            juce::MemoryOutputStream stream(bytes, false);
            // Text whose length is not a multiple of 4 is refused before decoding.
            if (base64.length() % 4 != 0 || ! juce::Base64::convertFromBase64(stream, base64))
                return refuse("The uploaded file could not be read.");
        }
        // The exact size is checked again after decoding.
        if (bytes.getSize() > serverFiles::kMaxUploadBytes)
            return refuse("The file is larger than 64 MB.");
        // The upload goes through the same reader as a file on the server,
        // from a private folder that is gone again afterwards.
        const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                .getNonexistentChildFile("corvana-upload", {}, false);
        if (! folder.createDirectory())
            return refuse("The uploaded file could not be stored.");
        const auto file = folder.getChildFile(name);
        if (! file.replaceWithData(bytes.getData(), bytes.getSize()))
        {
            folder.deleteRecursively();
            return refuse("The uploaded file could not be stored.");
        }
        auto dialog = take();
        dialog.chosen(*this, file);
        // The folder is deleted as soon as chosen returns, so chosen must finish reading the file
        // before it returns.
        folder.deleteRecursively();
        return object({ { "ok", true } });
    }
    // Any other shape of answer is refused, and the dialog stays open.
    return refuse("The answer is not understood.");
}
} // namespace speaker
