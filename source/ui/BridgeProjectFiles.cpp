// Project file operations and the file dialogs the native functions open.

#include "ui/WebUIBridge.h"

#include "engine/AudioEngine.h"
#include "model/AtomicFile.h"
#include "model/ProjectDocument.h"
#include "model/ProjectFile.h"
#include "ui/BridgeArguments.h"

namespace speaker
{
namespace
{
bool hasProjectExtension(const juce::File& f) { return f.getFileExtension().equalsIgnoreCase(".corv"); }

std::string fileStem(const juce::File& f) { return f.getFileNameWithoutExtension().toStdString(); }
} // namespace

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
    if (engine.isRunning())
    {
        error = "Stop DSP before opening a project containing FIR coefficients.";
        return false;
    }

    AppSettings settings;
    if (! readProjectFile(file, settings, error))
    {
        if (error.empty())
            error = "The project file is not valid JSON.";
        return false;
    }
    settings.projectName = fileStem(file);
    if (! engine.applySettings(std::move(settings), error))
        return false;
    engine.clearHistory();
    engine.clearUnsavedChanges();
    currentProjectFile = hasProjectExtension(file) ? file.getFullPathName() : juce::String();
    if (callbacks.noteRecentProject)
        callbacks.noteRecentProject(file);
    return true;
}

bool WebUIBridge::saveProjectToFile(juce::File file)
{
    if (! hasProjectExtension(file))
        file = file.withFileExtension(".corv");
    auto fail = [&](const std::string& message) {
        reportFailure(message.empty() ? "The project could not be written." : message);
        return false;
    };

    auto project = engine.projectState();
    const auto name = fileStem(file);
    if (auto* o = project.getDynamicObject())
        o->setProperty("projectName", juce::String(name));
    const auto text = projectJsonText(project);

    if (file.isDirectory())
        return fail("The project could not replace its destination file.");

    AtomicFileWriter writer(file);
    if (! writer.write(text))
        return fail("The temporary project file could not be written.");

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

    currentProjectFile = file.getFullPathName();
    engine.setProjectName(name);
    engine.clearUnsavedChanges();
    if (callbacks.noteRecentProject)
        callbacks.noteRecentProject(file);
    return true;
}

void WebUIBridge::adoptNewProjectFile(const juce::File& file)
{
    currentProjectFile = file.getFullPathName();
    engine.setProjectName(fileStem(file));
}

void WebUIBridge::saveProjectAsChosenFile(NativeCompletion done)
{
    const auto start = currentProjectFile.isNotEmpty()
                           ? juce::File(currentProjectFile)
                           : juce::File::getSpecialLocation(juce::File::userDocumentsDirectory)
                                 .getChildFile(juce::String(engine.currentProjectName()) + ".corv");
    openDialog({ "Save Corvana project", start, "*.corv", true },
               [done](WebUIBridge& self, juce::File file) {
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
    activeChooserCompletion = completion;
    auto& platform = bridgePlatform();
    if (! platform.openFileDialog)
    {
        activeChooserCompletion = {};
        completion(false);
        return;
    }
    activeChooser = platform.openFileDialog(
        request, [weak = juce::WeakReference<WebUIBridge>(this), chosen, completion](const juce::File& file) {
            auto* self = weak.get();
            if (self == nullptr || file == juce::File())
            {
                completion(false);
                return;
            }
            self->activeChooserCompletion = {};
            chosen(*self, file);
        });
}
} // namespace speaker
