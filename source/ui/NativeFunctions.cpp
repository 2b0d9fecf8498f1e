// The native functions the page calls: one named handler per function,
// grouped by area, and the table that maps each name the page sends to its
// handler in registration order. The list of names is read from the table.

#include "ui/WebUIBridge.h"

#include "analyzer/AcousticResponse.h"
#include "analyzer/GraphAnalyzer.h"
#include "engine/AudioEngine.h"
#include "engine/UndoLabels.h"
#include "model/AtomicFile.h"
#include "model/FirFile.h"
#include "ui/BridgeArguments.h"
#include "ui/ServerFiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace speaker
{
using namespace bridge;

namespace
{
// 33554432 bytes is 32 MiB. The trace import checks a chosen file's size against this before
// reading it, so its answer stays within the bridge's message limit.
constexpr juce::int64 kMaxTraceBytes = 33554432;
// 67108864 bytes is 64 MiB. This caps the UTF-8 size of Analyzer export text, and the check runs
// before any dialog opens.
constexpr std::size_t kMaxExportBytes = 67108864;
// 134217728 bytes is 128 MiB of Base64 text, the PNG term of BridgeServer::kMaxMessageBytes. The
// length is checked before decoding, so oversized text never reaches the decoder.
constexpr std::size_t kMaxPngBase64Bytes = 134217728;

// Trims surrounding whitespace and lets JUCE replace characters that are illegal in file names.
// The result may be empty, and both export handlers then substitute a default name.
juce::String legalName(const juce::String& suggested) { return juce::File::createLegalFileName(suggested.trim()); }

// Standard Base64 with "=" padding; anything else is refused. JUCE's decoder
// alone would also take padding inside the text.
bool decodeBase64(const juce::String& text, juce::MemoryBlock& out)
{
    // A padded text must have a length that is a multiple of 4, with "=" only in its last one or
    // two places. "QUI=" has length 4 and its first pad at 3, which is at least 4 - 2 = 2, and the
    // rest is all "=", so it is accepted. "Q=I=" has its first pad at 1, which is below 2, so it
    // is refused. A length of 5 is refused outright.
    const int length = text.length();
    const int firstPad = text.indexOfChar('=');
    if (length % 4 != 0 || (firstPad >= 0 && (firstPad < length - 2 || ! text.substring(firstPad).containsOnly("="))))
        return false;
    // The false flag makes the stream write into `out` from its start rather than append to what
    // it already holds.
    juce::MemoryOutputStream stream(out, false);
    // JUCE's decoder still returns false for characters outside the Base64 alphabet, so both
    // checks must pass.
    return juce::Base64::convertFromBase64(stream, text);
}

// Checks only that there are at least 33 bytes and that the first 16 bytes equal the fixed table
// below. The image itself is not decoded.
bool looksLikePng(const juce::MemoryBlock& bytes)
{
    static const unsigned char header[] = { 137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82 };
    return bytes.getSize() >= 33 && std::memcmp(bytes.getData(), header, sizeof(header)) == 0;
}

// Returns a pointer into `p`, so it stays valid only while `p` lives. getFirData holds its own
// copy of the settings for that reason. Returns nullptr when nothing matches.
const FirSettings* findFir(const AppSettings& p, const juce::String& scope, int channel, const juce::String& id)
{
    // The first inserted module with the requested id and the FIR filter kind wins. A module with
    // that id but another kind is skipped.
    auto firOfModules = [&](const std::vector<InsertedModuleSettings>& modules) -> const FirSettings* {
        for (const auto& m : modules)
            if (m.id == id.toStdString() && m.kind == static_cast<int>(ProcessingModuleKind::firFilter))
                return &m.fir;
        return nullptr;
    };
    // In the "node" scope, `id` names a Canvas node, which must be a processor node whose
    // processor is an FIR filter. `channel` is ignored here.
    if (scope == "node")
    {
        const auto* node = findCanvasNode(p, id.toStdString());
        if (node != nullptr && node->kind == static_cast<int>(CanvasNodeKind::processor)
            && node->processor.kind == static_cast<int>(ProcessingModuleKind::firFilter))
            return &node->processor.fir;
        return nullptr;
    }
    // Chain scopes index a channel from 0 to 15. Any other channel returns nullptr before the
    // inputs or outputs arrays are indexed.
    if (channel < 0 || channel >= 16)
        return nullptr;
    // In the input scope, the id "fir" names the channel's own FIR. Any other id is searched among
    // that channel's inserted modules.
    if (scope == "input")
        return id == "fir" ? &p.inputs[static_cast<size_t>(channel)].fir
                           : firOfModules(p.inputs[static_cast<size_t>(channel)].insertedModules);
    // Every scope other than "node" and "input" reads the outputs. getFirData already maps unknown
    // scopes to "output" before calling this.
    return firOfModules(p.outputs[static_cast<size_t>(channel)].insertedModules);
}
} // namespace

//==============================================================================
struct WebUIBridge::NativeFunctions
{
    using Handler = void (*)(WebUIBridge&, const Args&, NativeCompletion);
    // A table row that pairs the name the page sends with its handler. The table is constexpr, so
    // lookups never allocate.
    struct Entry
    {
        const char* name;
        Handler handler;
    };

    // Result conventions of the editing functions.
    static juce::var revisionOr(WebUIBridge& b, bool ok)
    {
        // Editing functions answer the settings revision after the change as int64, or -1 on
        // failure, so the page can tell a stored edit from a refused one.
        return ok ? juce::var(static_cast<juce::int64>(b.engine.getSettingsRevision())) : juce::var(-1);
    }
    // The parameter functions answer with the revision and what the engine
    // stored (it may have clamped what the page sent): each key with the value
    // of its parameter path.
    static juce::var storedOr(WebUIBridge& b, bool ok, std::initializer_list<std::pair<const char*, juce::String>> values)
    {
        // A failure answers -1, like revisionOr. On success, each key is added only when
        // getParameterValue returns a non-void value for its path. For example, setParameter on
        // path P answers { settingsRevision: n, value: <stored P> }.
        if (! ok)
            return -1;
        auto* answer = new juce::DynamicObject();
        answer->setProperty("settingsRevision", static_cast<juce::int64>(b.engine.getSettingsRevision()));
        for (const auto& [key, path] : values)
            if (const auto value = b.engine.getParameterValue(path); ! value.isVoid())
                answer->setProperty(key, value);
        return juce::var(answer);
    }
    // The new item's id as a string on success, or false. An id can never be mistaken for the
    // failure answer.
    static juce::var idOr(bool ok, const std::string& id) { return ok ? juce::var(juce::String(id)) : juce::var(false); }
    // The engine fills `ids` only inside the change, so the list is read after the change has run.
    // Failure answers false rather than an empty list.
    static juce::var listOr(bool ok, const std::vector<std::string>& ids)
    {
        if (! ok)
            return juce::var(false);
        juce::Array<juce::var> list;
        for (const auto& id : ids)
            list.add(juce::String(id));
        return juce::var(list);
    }

    // Runs `op` inside an undoable change, reports its message, answers `ok`.
    static bool undoable(WebUIBridge& b, const juce::String& label, const std::function<bool(std::string&)>& op)
    {
        // `op` reports its problem through `error`. performUndoableChange records the change under
        // `label`, and its result decides both the report and the answer.
        std::string error;
        const bool ok = b.engine.performUndoableChange(label, [&] { return op(error); });
        // The failure message is reported only when the change failed. A successful change never
        // calls reportFailure.
        if (! ok)
            b.reportFailure(error);
        return ok;
    }
    // The same outside the history.
    static bool plain(WebUIBridge& b, const std::function<bool(std::string&)>& op)
    {
        // Used for calls that do not edit the project history, such as copying, setting up the
        // device or running. It reports in the same way as undoable.
        std::string error;
        const bool ok = op(error);
        if (! ok)
            b.reportFailure(error);
        return ok;
    }

    //==============================================================================
    // Project: state snapshot, audio device, running, history and new projects

    static void getState(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        // The page may name the Analyzer workspace it holds (its tag).
        done(b.engine.stateJson(arg(a, 0).isString() ? text(a, 0) : juce::String()));
    }

    // The engine's setup JSON goes to the page through jsonText.
    static void getAudioSetup(WebUIBridge& b, const Args&, NativeCompletion done)
    {
        done(jsonText(b.engine.audioSetupJson()));
    }

    // Answers true or false rather than a revision, because the audio setup is not part of the
    // project's undo history.
    static void setAudioSetup(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        done(plain(b, [&](std::string& error) { return b.engine.setAudioSetup(arg(a, 0), error); }));
    }

    // The run state goes through plain, outside the history, yet the answer is still the settings
    // revision or -1.
    static void setRunning(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        done(revisionOr(b, plain(b, [&](std::string& error) { return b.engine.setRunning(boolean(a, 0), error); })));
    }

    static void setMasterMute(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        // With no argument, the answer is -1 and the engine is untouched. Master mute is set
        // outside the history and cannot fail here, so a call with an argument always answers the
        // revision.
        if (a.isEmpty())
            return done(-1);
        b.engine.setMasterMute(boolean(a, 0));
        done(revisionOr(b, true));
    }

    static void undo(WebUIBridge& b, const Args&, NativeCompletion done)
    {
        std::string error;
        // The answer is whatever revision the engine's undo returns. The error text is passed to
        // reportFailure whatever it holds.
        const auto revision = b.engine.undo(error);
        b.reportFailure(error);
        done(static_cast<juce::int64>(revision));
    }

    static void redo(WebUIBridge& b, const Args&, NativeCompletion done)
    {
        std::string error;
        // Mirrors undo: the revision from the engine's redo is the answer, and its error text goes
        // to reportFailure.
        const auto revision = b.engine.redo(error);
        b.reportFailure(error);
        done(static_cast<juce::int64>(revision));
    }

    static void hasUnsavedChanges(WebUIBridge& b, const Args&, NativeCompletion done)
    {
        done(b.engine.hasUnsavedChanges());
    }

    static void resetProject(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        // Argument 1 is an optional array whose elements are converted to ints. Any other value
        // leaves `ways` empty and is passed on as it is.
        std::vector<int> ways;
        if (const auto* array = arg(a, 1).getArray())
            for (const auto& v : *array)
                ways.push_back(varToInt(v));
        const bool ok = plain(b, [&](std::string& error) { return b.engine.resetProject(text(a, 0).toStdString(), ways, error); });
        // The window's project file is forgotten only after a successful reset, so a failed reset
        // leaves it in place for the next saveProject.
        if (ok)
            b.forgetMainWindowProjectFile();
        done(ok);
    }

    static void resetProjectForCurrentDevice(WebUIBridge& b, const Args&, NativeCompletion done)
    {
        // Same as resetProject without the template name or ways: the engine picks the defaults
        // for the current device, and the project file is forgotten only on success.
        const bool ok = plain(b, [&](std::string& error) { return b.engine.resetProjectForCurrentDevice(error); });
        if (ok)
            b.forgetMainWindowProjectFile();
        done(ok);
    }

    static void clearClip(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        const auto id = text(a, 0);
        // Ids look like "in3" or "out12". The "out" prefix is tested only when "in" is not
        // present.
        const bool isInput = id.startsWith("in");
        const bool isOutput = ! isInput && id.startsWith("out");
        // Strips the prefix and parses the rest. "in3" gives n = 3, which clears input clip 2, and
        // "out12" clears output clip 11.
        const int n = parseIndex(id.fromFirstOccurrenceOf(isInput ? "in" : "out", false, false).toStdString());
        // Ids with another prefix, or a number outside 1 to 16, are ignored, yet the answer is
        // true in every case.
        if ((isInput || isOutput) && n >= 1 && n <= 16)
            b.engine.clearClip(isOutput, n - 1);
        done(true);
    }

    //==============================================================================
    // Parameters

    // Peaking Filter edits refuse non-finite values with a message; the other
    // filters leave that to the engine.
    static void setFilter(WebUIBridge& b, const Args& a, NativeCompletion done, bool peaking)
    {
        // The arguments are path, frequency, gain and Q. An optional fifth argument names the
        // control and defaults to "direct"; it only shapes the undo label.
        if (a.size() < 4)
            return done(-1);
        const auto path = text(a, 0);
        const double f = number(a, 1), g = number(a, 2), q = number(a, 3);
        const auto control = text(a, 4, "direct");
        // This check runs before the undoable change, so a refused Peaking Filter edit leaves no
        // history entry.
        if (peaking && ! (std::isfinite(f) && std::isfinite(g) && std::isfinite(q)))
        {
            b.reportFailure("Peaking Filter parameters must be finite.");
            return done(-1);
        }
        const auto label = peaking ? undoLabel::peaking(path, control) : undoLabel::filter(path, control);
        const bool ok = undoable(b, label, [&](std::string& error) { return b.engine.setFilterParameters(path, f, g, q, error); });
        // The answer reads back band 0 of the path's EQ. For example, the path "out1.m" is
        // answered from "out1.m.eq.0.frequencyHz", "out1.m.eq.0.gainDb" and "out1.m.eq.0.q".
        const auto band = path + ".eq.0.";
        done(storedOr(b, ok, { { "frequencyHz", band + "frequencyHz" }, { "gainDb", band + "gainDb" }, { "q", band + "q" } }));
    }

    static void setParameter(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        // Needs a path and a value. An optional third argument feeds only the undo label. The
        // value is passed to the engine as the var the page sent.
        if (a.size() < 2)
            return done(-1);
        const auto path = text(a, 0);
        const bool ok = undoable(b, undoLabel::parameter(path, text(a, 2)),
                                 [&](std::string& error) { return b.engine.setParameter(path, arg(a, 1), error); });
        done(storedOr(b, ok, { { "value", path } }));
    }

    static void setPeakingParameters(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        // The Peaking Filter variant adds the finiteness check and its own undo label.
        setFilter(b, a, std::move(done), true);
    }

    static void setFilterParameters(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        setFilter(b, a, std::move(done), false);
    }

    static void setAllOutputMute(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        if (a.isEmpty())
            return done(-1);
        // The operation always succeeds, so the answer is always a revision. Going through
        // undoable still puts the mute in the history.
        done(revisionOr(b, undoable(b, undoLabel::allOutputMute, [&](std::string&) {
            b.engine.setAllOutputMute(boolean(a, 0));
            return true;
        })));
    }

    //==============================================================================
    // Canvas: Blocks, terminals, wires and Subsystems

    static void addCanvasModule(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        int kind = 0;
        // The kind name must parse and must not be the empty kind. Otherwise the answer is false
        // with no message and no history entry.
        if (a.size() < 3 || ! processingModuleKindFromName(text(a, 0).toStdString(), kind)
            || kind == static_cast<int>(ProcessingModuleKind::empty))
            return done(false);
        // Argument 3 names the parent that the new Block is placed in. The position comes from
        // arguments 1 and 2.
        const auto parent = text(a, 3);
        std::string id;
        // The engine writes the new Block's id into `id` during the change, and idOr answers it.
        done(idOr(undoable(b, undoLabel::addCanvasModule(parent), [&](std::string& error) {
                      return b.engine.addCanvasModule(kind, number(a, 1), number(a, 2), parent.toStdString(), id, error);
                  }),
                  id));
    }

    static void addCanvasTerminal(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        // Only the two terminal kinds reach the b.engine; anything else fails quietly.
        if (a.size() < 4 || (text(a, 0) != "Input" && text(a, 0) != "Output"))
            return done(false);
        std::string id;
        done(idOr(undoable(b, undoLabel::addCanvasTerminal, [&](std::string& error) {
                      // Arguments 1 to 3 are an integer and a position. The engine writes the new
                      // terminal's id, which is answered like a Block's.
                      return b.engine.addCanvasTerminal(text(a, 0).toStdString(), integer(a, 1), number(a, 2), number(a, 3),
                                                      id, error);
                  }),
                  id));
    }

    static void copyCanvasModule(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        // Copying leaves the project unchanged, so it runs through plain and makes no history
        // entry. The answer is true or false.
        done(plain(b, [&](std::string& error) { return b.engine.copyCanvasModule(text(a, 0).toStdString(), error); }));
    }

    static void pasteCanvasModule(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        if (a.size() < 2)
            return done(false);
        std::string id;
        // The paste position comes from arguments 0 and 1, and the pasted Block's id is answered.
        done(idOr(undoable(b, undoLabel::pasteCanvasModule,
                           [&](std::string& error) { return b.engine.pasteCanvasModule(number(a, 0), number(a, 1), id, error); }),
                  id));
    }

    static void copyCanvasSelection(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        // Argument 0 is a list of ids. Copying runs outside the history, like copyCanvasModule.
        done(plain(b, [&](std::string& error) { return b.engine.copyCanvasSelection(idList(a, 0), error); }));
    }

    static void pasteCanvasSelection(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        if (a.size() < 2)
            return done(false);
        std::vector<std::string> ids;
        done(listOr(undoable(b, undoLabel::pasteCanvasSelection, [&](std::string& error) {
                        // Argument 2 names the parent to paste into. The answer lists every id the
                        // paste created, or false.
                        return b.engine.pasteCanvasSelection(number(a, 0), number(a, 1), text(a, 2).toStdString(), ids, error);
                    }),
                    ids));
    }

    static void createCanvasSubmodule(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        if (a.size() < 3)
            return done(false);
        std::string id;
        done(idOr(undoable(b, undoLabel::createCanvasSubmodule, [&](std::string& error) {
                      // Groups the listed items into a new Subsystem placed at arguments 1 and 2,
                      // with argument 3 passed as text. The Subsystem's id is answered.
                      return b.engine.createCanvasSubmodule(idList(a, 0), number(a, 1), number(a, 2),
                                                          text(a, 3).toStdString(), id, error);
                  }),
                  id));
    }

    static void ungroupCanvasSubmodule(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        // No argument count is checked here. A missing id reaches the engine as whatever text
        // returns for it.
        done(undoable(b, undoLabel::ungroupCanvasSubmodule,
                      [&](std::string& error) { return b.engine.ungroupCanvasSubmodule(text(a, 0).toStdString(), error); }));
    }

    static void moveCanvasSubmodule(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        if (a.size() < 3)
            return done(false);
        const auto id = text(a, 0);
        // The undo label names the Subsystem being moved.
        done(undoable(b, undoLabel::move(id), [&](std::string& error) {
            return b.engine.moveCanvasSubmodule(id.toStdString(), number(a, 1), number(a, 2), error);
        }));
    }

    static void renameCanvasSubmodule(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        if (a.size() < 2)
            return done(false);
        const auto id = text(a, 0);
        // Argument 1 is the new name. The label names the Subsystem by id.
        done(undoable(b, undoLabel::renameSubmodule(id), [&](std::string& error) {
            return b.engine.renameCanvasSubmodule(id.toStdString(), text(a, 1).toStdString(), error);
        }));
    }

    static void addCanvasSubmodulePort(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        if (a.size() < 4)
            return done(false);
        const auto id = text(a, 0);
        std::string port;
        done(idOr(undoable(b, undoLabel::addSubmodulePort(id), [&](std::string& error) {
                      // Argument 1 is a boolean passed before the position. The engine writes the
                      // new port's id, and that id is the answer.
                      return b.engine.addCanvasSubmodulePort(id.toStdString(), boolean(a, 1), number(a, 2), number(a, 3),
                                                           port, error);
                  }),
                  port));
    }

    static void moveCanvasSubmodulePort(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        if (a.size() < 4)
            return done(false);
        const auto port = text(a, 1);
        // Argument 0 is the Subsystem and argument 1 the port. The port also names the undo label.
        done(undoable(b, undoLabel::moveSubmodulePort(port), [&](std::string& error) {
            return b.engine.moveCanvasSubmodulePort(text(a, 0).toStdString(), port.toStdString(), number(a, 2),
                                                  number(a, 3), error);
        }));
    }

    static void connectCanvasSubmodulePort(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        if (a.size() < 3)
            return done(false);
        const auto port = text(a, 1);
        done(undoable(b, undoLabel::connectSubmodulePort(port), [&](std::string& error) {
            // Argument 2 is the third id that the engine connects the port with.
            return b.engine.connectCanvasSubmodulePort(text(a, 0).toStdString(), port.toStdString(),
                                                     text(a, 2).toStdString(), error);
        }));
    }

    static void removeCanvasSubmodulePort(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        if (a.size() < 2)
            return done(false);
        const auto port = text(a, 1);
        done(undoable(b, undoLabel::removeSubmodulePort(port), [&](std::string& error) {
            // Removes the port from the Subsystem, both named by id, as one undoable change.
            return b.engine.removeCanvasSubmodulePort(text(a, 0).toStdString(), port.toStdString(), error);
        }));
    }

    static void removeCanvasSelection(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        done(undoable(b, undoLabel::removeCanvasSelection, [&](std::string& error) {
            // Two id lists, passed to the engine in order as arguments 0 and 1, are removed as one
            // change, so a single undo restores both.
            return b.engine.removeCanvasSelection(idList(a, 0), idList(a, 1), error);
        }));
    }

    static void setCanvasItemsLocked(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        if (a.size() < 2)
            return done(-1);
        // Locking answers a revision or -1, unlike the other Canvas edits, which answer true or
        // false.
        done(revisionOr(b, undoable(b, undoLabel::lockCanvasItems, [&](std::string& error) {
            return b.engine.setCanvasItemsLocked(idList(a, 0), boolean(a, 1), error);
        })));
    }

    static void moveCanvasNode(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        if (a.size() < 3)
            return done(false);
        const auto id = text(a, 0);
        // The undo label uses the same move label as Subsystems, keyed by the node's id.
        done(undoable(b, undoLabel::move(id), [&](std::string& error) {
            return b.engine.moveCanvasNode(id.toStdString(), number(a, 1), number(a, 2), error);
        }));
    }

    static void removeCanvasNode(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        // There is no argument count check. The engine decides what an absent id means.
        done(undoable(b, undoLabel::removeCanvasNode,
                      [&](std::string& error) { return b.engine.removeCanvasNode(text(a, 0).toStdString(), error); }));
    }

    static void connectCanvasNodes(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        // At least two arguments are needed, yet four texts are read. Arguments 2 and 3 are passed
        // as text whether present or not, and the new connection's id is answered.
        if (a.size() < 2)
            return done(false);
        std::string id;
        done(idOr(undoable(b, undoLabel::connectCanvasNodes, [&](std::string& error) {
                      return b.engine.connectCanvasNodes(text(a, 0).toStdString(), text(a, 1).toStdString(),
                                                       text(a, 2).toStdString(), text(a, 3).toStdString(), id, error);
                  }),
                  id));
    }

    static void disconnectCanvasConnection(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        done(undoable(b, undoLabel::disconnectCanvasConnection, [&](std::string& error) {
            // Removes the connection with the given id as an undoable change.
            return b.engine.disconnectCanvasConnection(text(a, 0).toStdString(), error);
        }));
    }

    //==============================================================================
    // Canvas: modules in the input and output chains

    static void insertModule(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        if (a.size() < 4)
            return done(false);
        std::string id;
        done(idOr(undoable(b, undoLabel::insertModule, [&](std::string& error) {
                      // Arguments are a text, an integer, a text and a text, in that order. The
                      // inserted module's id is answered, or false.
                      return b.engine.insertModule(text(a, 0).toStdString(), integer(a, 1), text(a, 2).toStdString(),
                                                 text(a, 3).toStdString(), id, error);
                  }),
                  id));
    }

    static void configureModule(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        int kind = 0;
        if (a.size() < 4)
            return done(-1);
        if (! processingModuleKindFromName(text(a, 3).toStdString(), kind))
            kind = -1; // the b.engine refuses it without a message
        // An unknown kind still goes through undoable, so a failure is answered as -1.
        done(revisionOr(b, undoable(b, undoLabel::configureModule, [&](std::string& error) {
            return b.engine.configureModule(text(a, 0).toStdString(), integer(a, 1), text(a, 2).toStdString(), kind, error);
        })));
    }

    static void deleteModule(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        if (a.size() < 3)
            return done(-1);
        done(revisionOr(b, undoable(b, undoLabel::deleteModule, [&](std::string& error) {
            // Answers a revision or -1, like configureModule.
            return b.engine.deleteModule(text(a, 0).toStdString(), integer(a, 1), text(a, 2).toStdString(), error);
        })));
    }

    static void copyModule(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        if (a.size() < 3)
            return done(false);
        done(plain(b, [&](std::string& error) {
            // The boolean in argument 3 is read even though only three arguments are required.
            // Copying stays outside the history.
            return b.engine.copyModule(text(a, 0).toStdString(), integer(a, 1), text(a, 2).toStdString(), boolean(a, 3),
                                     error);
        }));
    }

    static void pasteModule(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        if (a.size() < 5)
            return done(false);
        std::vector<std::string> ids;
        done(listOr(undoable(b, undoLabel::pasteModule, [&](std::string& error) {
                        // Argument 0 equal to "input" selects the input side and anything else the
                        // output side. Argument 3 equal to "right" selects right and anything else
                        // left. Every pasted id is answered.
                        return b.engine.pasteModule(text(a, 0) == "input", integer(a, 1), text(a, 2).toStdString(),
                                                  text(a, 3) == "right", boolean(a, 4), ids, error);
                    }),
                    ids));
    }

    static void deleteEqBand(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        if (a.size() < 4)
            return done(false);
        done(undoable(b, undoLabel::deleteEqBand, [&](std::string& error) {
            // Needs four arguments: a text, two integers and a text.
            return b.engine.deleteEqBand(text(a, 0).toStdString(), integer(a, 1), integer(a, 2), text(a, 3).toStdString(),
                                       error);
        }));
    }

    //==============================================================================
    // Files: projects, recent projects and FIR coefficients

    static void openProject(WebUIBridge& b, const Args&, NativeCompletion done)
    {
        // Opening a project is refused while the engine runs, with a message and the answer false.
        if (b.engine.isRunning())
        {
            b.reportFailure("Stop DSP before opening a project containing FIR coefficients.");
            return done(false);
        }
        // `done` is captured by the file callback and also handed to openDialog. A
        // NativeCompletion answers at most once, so only the first of them to fire reaches the
        // page.
        b.openDialog({ "Open Corvana project", {}, "*.corv;*.lmtr", false },
                   [done](WebUIBridge& self, const juce::File& file) { done(self.openProjectFile(file)); }, done);
    }

    static void getRecentProjects(WebUIBridge& b, const Args&, NativeCompletion done)
    {
        juce::Array<juce::var> list;
        // Without the callback, the answer is an empty list. Each entry carries the file name and
        // the full path.
        if (b.callbacks.getRecentProjects)
            for (const auto& f : b.callbacks.getRecentProjects())
                list.add(object({ { "name", f.getFileName() }, { "path", f.getFullPathName() } }));
        done(list);
    }

    static void openRecentProject(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        // False when there is no callback or no argument. Otherwise the callback's result is the
        // answer.
        done(b.callbacks.openRecentProject && ! a.isEmpty() ? b.callbacks.openRecentProject(juce::File(text(a, 0))) : false);
    }

    static void clearRecentProjects(WebUIBridge& b, const Args&, NativeCompletion done)
    {
        if (b.callbacks.clearRecentProjects)
            b.callbacks.clearRecentProjects();
        done(true);
    }

    static void saveProject(WebUIBridge& b, const Args&, NativeCompletion done)
    {
        // A project that already has a file is saved there at once. Otherwise saving takes the
        // same path as Save As.
        if (b.currentProjectFile.isNotEmpty())
            return done(b.saveProjectToFile(juce::File(b.currentProjectFile)));
        b.saveProjectAsChosenFile(std::move(done));
    }

    static void saveProjectAs(WebUIBridge& b, const Args&, NativeCompletion done)
    {
        b.saveProjectAsChosenFile(std::move(done));
    }

    static void loadFir(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        // Loading an FIR file is refused while the engine runs, before any dialog opens.
        if (b.engine.isRunning())
        {
            b.reportFailure("Stop DSP before loading an FIR file.");
            return done(false);
        }
        const auto scope = text(a, 0).toStdString();
        const int channel = integer(a, 1);
        const auto id = text(a, 2).toStdString();
        // scope, channel and id are copied into the callback because it runs after this handler
        // has returned. The dialog's settings differ from openProject's only in the trailing
        // flags.
        b.openDialog({ "Load FIR coefficients", {}, "*.txt;*.csv", false, nullptr, true },
                   [scope, channel, id, done](WebUIBridge& self, const juce::File& file) {
                       std::string error;
                       // A parse failure leaves `parsed` empty, and parseFirFile's error is
                       // reported. A load failure reports the engine's error.
                       const auto parsed = parseFirFile(file, error);
                       bool ok = parsed.has_value();
                       if (ok)
                           ok = scope == "node" ? self.engine.loadFirIntoBlock(id, *parsed, error)
                                                : self.engine.loadFirIntoChain(scope == "input", channel, id, *parsed, error);
                       if (! ok)
                           self.reportFailure(error);
                       done(ok);
                   },
                   done);
    }

    static void getFirData(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        // Needs scope and channel. Missing data and an FIR that is not found both answer the JSON
        // text "{}".
        if (a.size() < 2)
            return done("{}");
        // A local copy of the settings keeps findFir's pointer valid while the answer is built.
        const auto project = b.engine.getSettings();
        const auto scope = text(a, 0);
        // Scopes other than "node" and "input" are passed as "output", so an unknown scope reads
        // the outputs.
        const auto* fir = findFir(project, scope == "node" || scope == "input" ? scope : juce::String("output"),
                                  integer(a, 1), text(a, 2));
        if (fir == nullptr)
            return done("{}");
        juce::Array<juce::var> coefficients;
        coefficients.ensureStorageAllocated(static_cast<int>(fir->coefficients.size()));
        // The coefficients are floats and are widened to double because juce::var holds doubles.
        for (float c : fir->coefficients)
            coefficients.add(static_cast<double>(c));
        done(jsonText(object({ { "fileName", juce::String(fir->fileName) },
                                { "sampleRateHz", fir->sampleRateHz },
                                { "coefficients", coefficients } })));
    }

    //==============================================================================
    // Analyzer

    static void setAnalyzerWorkspace(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        // With no argument, the answer is false without calling the engine.
        if (a.isEmpty())
            return done(false);
        const auto workspace = text(a, 0).toStdString();
        const bool ok = plain(b, [&](std::string& error) { return b.engine.setAnalyzerWorkspace(workspace, error); });
        // Asked for, the answer names what is now stored (false on failure): the
        // page that sent it then need not read its own document back.
        if (ok && boolean(a, 1))
            return done(object({ { "analyzerWorkspaceRevision", static_cast<juce::int64>(b.engine.getAnalyzerWorkspaceRevision()) },
                                 { "analyzerWorkspaceTag", b.engine.analyzerWorkspaceTag() } }));
        done(ok);
    }

    static void getAnalyzerData(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        const auto target = text(a, 0).toStdString();
        // The arguments are target, include-path (default true), rate, excitation, sweep start and
        // end in Hz, duration in seconds, level in dB, input ids, cache-only and skip-cache.
        const bool includePath = boolean(a, 1, true);
        const double running = b.engine.getSampleRate();
        // An explicit argument 2 wins. Otherwise the engine's rate is used if
        // isSupportedDeviceRate accepts it, and 48000 Hz if it does not.
        const double rate = has(a, 2) ? number(a, 2) : (isSupportedDeviceRate(running) ? running : 48000.0);
        GraphAnalyzerOptions options;
        // Any excitation other than "logSweep", including a missing one, selects an impulse.
        options.excitation = text(a, 3) == "logSweep" ? AnalyzerExcitation::logSweep : AnalyzerExcitation::impulse;
        options.sweepStartHz = number(a, 4, 20.0);
        options.sweepEndHz = number(a, 5, 20000.0);
        options.durationSeconds = number(a, 6, 1.0);
        options.levelDb = number(a, 7, -12.0);
        // Empty ids and repeats are dropped, and first-seen order is kept: ["in1", "", "in1",
        // "in2"] becomes ["in1", "in2"].
        for (const auto& id : idList(a, 8))
            if (! id.empty() && std::find(options.excitationInputIds.begin(), options.excitationInputIds.end(), id)
                                    == options.excitationInputIds.end())
                options.excitationInputIds.push_back(id);
        const bool cacheOnly = boolean(a, 9);
        const bool skipCache = boolean(a, 10);

        // requestAnalysis takes `done` and answers through it, so this handler does not answer
        // itself.
        b.requestAnalysis(target, includePath, rate, std::move(options), cacheOnly, skipCache, std::move(done));
    }

    // Driver responses joined with analysed paths, sums, smoothing and group
    // delay; quick enough to answer at once.
    static void analyzeAcoustic(WebUIBridge&, const Args& a, NativeCompletion done)
    {
        const auto request = arg(a, 0);
        // The request may arrive as JSON text, which is parsed here, or as an object, which is
        // passed on as it is.
        done(analyzeAcousticRequest(request.isString() ? juce::JSON::parse(request.toString()) : request));
    }

    static void importAnalyzerTrace(WebUIBridge& b, const Args&, NativeCompletion done)
    {
        b.openDialog({ "Import Analyzer trace", {}, "*.frd;*.csv;*.txt", false, nullptr, true },
                   [done](WebUIBridge& self, const juce::File& file) {
                       // The size is checked only after a file is chosen. A missing file and one
                       // over 32 MiB give the same message and the answer false.
                       if (! file.existsAsFile() || file.getSize() > kMaxTraceBytes)
                       {
                           self.reportFailure("The Analyzer trace is missing or larger than 32 MB.");
                           return done(false);
                       }
                       // The answer is JSON text holding the file name and the whole file read as
                       // a string.
                       done(jsonText(object({ { "fileName", file.getFileName() }, { "content", file.loadFileAsString() } })));
                   },
                   done);
    }

    static void exportAnalyzerData(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        if (a.size() < 2)
            return done(false);
        const auto content = text(a, 1);
        if (content.getNumBytesAsUTF8() > kMaxExportBytes)
        {
            b.reportFailure("The Analyzer export is larger than 64 MB.");
            return done(false);
        }
        // An empty or unusable name falls back to "Analyzer.svg". The dialog filter then uses the
        // name's extension, so "trace.csv" gives "*.csv".
        auto name = legalName(text(a, 0));
        if (name.isEmpty())
            name = "Analyzer.svg";
        const auto extension = juce::File::createFileWithoutCheckingPath(name).getFileExtension();
        const auto start = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getChildFile(name);
        // Line endings are normalised to LF before writing: "a\r\nb\rc" becomes "a\nb\nc". The
        // shared bytes are used by both the dialog and the callback.
        auto bytes = std::make_shared<const std::string>(content.replace("\r\n", "\n").replace("\r", "\n").toStdString());
        b.openDialog({ "Export Analyzer data", start, "*" + extension, true, bytes, false, extension },
                   [bytes, extension, done](WebUIBridge& self, juce::File file) {
                       // A chosen name without an extension gets the suggested name's extension.
                       // When the suggested name had none, the chosen name is kept as it is.
                       if (file.getFileExtension().isEmpty() && extension.isNotEmpty())
                           file = file.withFileExtension(extension);
                       // writeFileAtomically writes the bytes. If it fails, the page gets a
                       // message and false.
                       if (! writeFileAtomically(file, *bytes))
                       {
                           self.reportFailure("The Analyzer export could not be written.");
                           return done(false);
                       }
                       done(true);
                   },
                   done);
    }

    static void exportAnalyzerPng(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        if (a.size() < 2)
            return done(false);
        const auto base64 = text(a, 1);
        // The Base64 length is checked before decoding, so decoding never runs on oversized text.
        if (base64.getNumBytesAsUTF8() > kMaxPngBase64Bytes)
        {
            b.reportFailure("The Analyzer PNG export is larger than 96 MB.");
            return done(false);
        }
        juce::MemoryBlock png;
        // Strict Base64 decoding and the header check both have to pass. Either failure gives the
        // same message.
        if (! decodeBase64(base64, png) || ! looksLikePng(png))
        {
            b.reportFailure("The Analyzer PNG data is invalid.");
            return done(false);
        }
        auto name = legalName(text(a, 0));
        if (name.isEmpty())
            name = "Analyzer.png";
        // ".png" is appended unless the name already ends with it in any case: "plot" becomes
        // "plot.png", and "plot.PNG" stays as it is.
        if (! name.endsWithIgnoreCase(".png"))
            name += ".png";
        const auto start = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getChildFile(name);
        // The decoded image is copied into a shared string for the dialog and the callback.
        auto bytes = std::make_shared<const std::string>(static_cast<const char*>(png.getData()), png.getSize());
        b.openDialog({ "Export Analyzer graph", start, "*.png", true, bytes, false, ".png" },
                   [bytes, done](WebUIBridge& self, juce::File file) {
                       // Unlike the data export, a chosen name without an extension always gets
                       // ".png".
                       if (file.getFileExtension().isEmpty())
                           file = file.withFileExtension(".png");
                       if (! writeFileAtomically(file, *bytes))
                       {
                           self.reportFailure("The Analyzer PNG could not be written.");
                           return done(false);
                       }
                       done(true);
                   },
                   done);
    }

    //==============================================================================
    // Windows: workspace, window manager, clipboard and quitting

    static void getWorkspaceState(WebUIBridge& b, const Args&, NativeCompletion done)
    {
        // When there is no callback, the answer is the JSON text "{}".
        done(b.callbacks.getWorkspaceState ? b.callbacks.getWorkspaceState() : juce::String("{}"));
    }

    // The answer that has the page open a module window in the browser.
    static juce::var browserWindow(const juce::String& moduleId)
    {
        // The answer is { openInBrowser: moduleId }. The reference-counted pointer keeps the
        // object alive until the var takes its own reference.
        juce::DynamicObject::Ptr answer = new juce::DynamicObject();
        answer->setProperty("openInBrowser", moduleId);
        return juce::var(answer.get());
    }

    static void setWorkspaceState(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        // Requires a key, a value and the callback. Without them, the answer is false and nothing
        // is stored.
        const bool ok = a.size() >= 2 && b.callbacks.setWorkspaceState != nullptr;
        // Detaching or showing the Monitor may need its window: the page,
        // which keeps the layout, opens it when its layout shows the Monitor there.
        const auto key = text(a, 0);
        // In browser-window mode, a truthy ioMonitorDetached or ioMonitorVisible gets the
        // browserWindow answer for "workspace-io-monitor" rather than true or false. The state is
        // still stored whenever `ok` holds.
        if (a.size() >= 2 && b.callbacks.browserWindows && (key == "ioMonitorDetached" || key == "ioMonitorVisible")
            && static_cast<bool>(arg(a, 1)))
        {
            done(browserWindow("workspace-io-monitor"));
            if (ok)
                b.callbacks.setWorkspaceState(key, arg(a, 1));
            return;
        }
        // The answer goes out before the state is stored, in both branches.
        done(ok);
        if (ok)
            b.callbacks.setWorkspaceState(key, arg(a, 1));
    }

    static void openModuleWindow(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        // In browser-window mode, the page opens the window itself, and openModule is not called.
        if (! a.isEmpty() && b.callbacks.browserWindows)
            return done(browserWindow(text(a, 0)));
        // Otherwise the answer true goes out first, and then the native window opens if there is a
        // callback. With no argument, nothing opens, yet the answer is still true.
        done(true);
        if (! a.isEmpty() && b.callbacks.openModule)
            b.callbacks.openModule(text(a, 0));
    }

    static void openAudioSettings(WebUIBridge& b, const Args&, NativeCompletion done)
    {
        // Browser-window mode answers with the "audio-setup" window for the page to open.
        // Otherwise the answer is true, followed by the native dialog.
        if (b.callbacks.browserWindows)
            return done(browserWindow("audio-setup"));
        done(true);
        if (b.callbacks.openAudioSettings)
            b.callbacks.openAudioSettings();
    }

    static void getMinimizeToTray(WebUIBridge& b, const Args&, NativeCompletion done)
    {
        // Without the getter, the answer is false.
        done(b.callbacks.getMinimizeToTray ? b.callbacks.getMinimizeToTray() : false);
    }

    static void setMinimizeToTray(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        if (b.callbacks.setMinimizeToTray)
            b.callbacks.setMinimizeToTray(boolean(a, 0));
        // The answer reads the setting back after the setter has run, so it shows what was
        // actually stored, or false without the getter.
        done(b.callbacks.getMinimizeToTray ? b.callbacks.getMinimizeToTray() : false);
    }

    // Linux desktops may have no system tray; System Settings then says that
    // hiding only minimises.
    static void isSystemTrayAvailable(WebUIBridge& b, const Args&, NativeCompletion done)
    {
        // Without a callback, the tray counts as available.
        done(b.callbacks.isSystemTrayAvailable ? b.callbacks.isSystemTrayAvailable() : true);
    }

    static void getClipboardText(WebUIBridge&, const Args&, NativeCompletion done)
    {
        auto& p = bridgePlatform();
        // When the platform has no clipboard reader, the answer is an empty string.
        done(p.getClipboardText ? p.getClipboardText() : juce::String());
    }

    static void setClipboardText(WebUIBridge&, const Args& a, NativeCompletion done)
    {
        if (a.isEmpty())
            return done(false);
        // With an argument, the answer is true even when the platform has no clipboard writer.
        if (auto& p = bridgePlatform(); p.setClipboardText)
            p.setClipboardText(text(a, 0));
        done(true);
    }

    static void performCommand(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        const auto name = text(a, 0);
        // The answer only says whether a name was given. It goes out before the command runs.
        done(name.isNotEmpty());
        if (name.isEmpty())
            return;
        // The window's callback takes every command, "quit" included. Without it, every other name
        // becomes a menu command, and "quit" is dropped.
        if (b.callbacks.performCommand)
            b.callbacks.performCommand(name);
        else if (name != "quit")
            b.emitMenuCommand(name);
    }

    static void setCanvasGrouping(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        if (a.isEmpty())
            return done(false);
        // Argument 0 is a boolean and argument 1 a text. The answer is true whether or not the
        // callback exists.
        if (b.callbacks.setCanvasGrouping)
            b.callbacks.setCanvasGrouping(boolean(a, 0), text(a, 1));
        done(true);
    }

    static void confirmQuit(WebUIBridge&, const Args&, NativeCompletion done)
    {
        // True is answered first. The quit is posted to the message queue, so it runs after this
        // call returns and after the answer delivered or queued just before it.
        done(true);
        juce::MessageManager::callAsync([] {
            if (auto& p = bridgePlatform(); p.quit)
                p.quit();
        });
    }

    //==============================================================================
    // serve: the file browser the page draws in place of the native dialogs.
    // Only a page on its window's bridge reaches these, and only inside the root.

    static juce::var refused(const std::string& message) { return object({ { "error", juce::String(message) } }); }

    static void answerFileDialog(WebUIBridge& b, const Args& a, NativeCompletion done)
    {
        // Argument 0 is an integer and argument 1 the page's answer. Both are passed to
        // answerPageDialog, whose result is the answer.
        done(b.answerPageDialog(integer(a, 0), arg(a, 1)));
    }

    static void listFolder(WebUIBridge&, const Args& a, NativeCompletion done)
    {
        // A root equal to a default-constructed juce::File refuses every listing.
        const auto root = bridgePlatform().pageFileRoot;
        if (root == juce::File())
            return done(refused("Files are chosen in the application's own dialogs."));
        std::string error;
        const auto listing = serverFiles::listFolder(root, text(a, 0), text(a, 1), error);
        // serverFiles::listFolder returns void on failure, and its error then becomes the refusal.
        done(listing.isVoid() ? refused(error) : listing);
    }

    static void createFolder(WebUIBridge&, const Args& a, NativeCompletion done)
    {
        const auto root = bridgePlatform().pageFileRoot;
        if (root == juce::File())
            return done(refused("Files are chosen in the application's own dialogs."));
        std::string error;
        const auto folder = serverFiles::createFolder(root, text(a, 0), error);
        // An empty optional means failure. Otherwise the answer carries the created folder's full
        // path.
        done(folder ? object({ { "path", folder->getFullPathName() } }) : refused(error));
    }

    //==============================================================================
    // Registration order is part of the protocol: getState first, clearClip last.
    static constexpr Entry table[] = {
    // 0-12: State, workspace and window.
    { "getState", &getState },
    { "getWorkspaceState", &getWorkspaceState },
    { "setWorkspaceState", &setWorkspaceState },
    { "setAnalyzerWorkspace", &setAnalyzerWorkspace },
    { "getAudioSetup", &getAudioSetup },
    { "getAnalyzerData", &getAnalyzerData },
    { "getClipboardText", &getClipboardText },
    { "setClipboardText", &setClipboardText },
    { "confirmQuit", &confirmQuit },
    { "setAudioSetup", &setAudioSetup },
    { "getFirData", &getFirData },
    { "setRunning", &setRunning },
    { "setMasterMute", &setMasterMute },
    // 13-16: Parameters.
    { "setParameter", &setParameter },
    { "setPeakingParameters", &setPeakingParameters },
    { "setFilterParameters", &setFilterParameters },
    { "setAllOutputMute", &setAllOutputMute },
    // 17-36: Canvas and Subsystems.
    { "addCanvasModule", &addCanvasModule },
    { "addCanvasTerminal", &addCanvasTerminal },
    { "copyCanvasModule", &copyCanvasModule },
    { "pasteCanvasModule", &pasteCanvasModule },
    { "copyCanvasSelection", &copyCanvasSelection },
    { "pasteCanvasSelection", &pasteCanvasSelection },
    { "createCanvasSubmodule", &createCanvasSubmodule },
    { "ungroupCanvasSubmodule", &ungroupCanvasSubmodule },
    { "moveCanvasSubmodule", &moveCanvasSubmodule },
    { "renameCanvasSubmodule", &renameCanvasSubmodule },
    { "addCanvasSubmodulePort", &addCanvasSubmodulePort },
    { "moveCanvasSubmodulePort", &moveCanvasSubmodulePort },
    { "connectCanvasSubmodulePort", &connectCanvasSubmodulePort },
    { "removeCanvasSubmodulePort", &removeCanvasSubmodulePort },
    { "removeCanvasSelection", &removeCanvasSelection },
    { "setCanvasItemsLocked", &setCanvasItemsLocked },
    { "moveCanvasNode", &moveCanvasNode },
    { "removeCanvasNode", &removeCanvasNode },
    { "connectCanvasNodes", &connectCanvasNodes },
    { "disconnectCanvasConnection", &disconnectCanvasConnection },
    // 37-42: Chain modules.
    { "insertModule", &insertModule },
    { "configureModule", &configureModule },
    { "deleteModule", &deleteModule },
    { "copyModule", &copyModule },
    { "pasteModule", &pasteModule },
    { "deleteEqBand", &deleteEqBand },
    // 43-46: Windows.
    { "openModuleWindow", &openModuleWindow },
    { "openAudioSettings", &openAudioSettings },
    { "getMinimizeToTray", &getMinimizeToTray },
    { "setMinimizeToTray", &setMinimizeToTray },
    // 47-56: Files.
    { "loadFir", &loadFir },
    { "importAnalyzerTrace", &importAnalyzerTrace },
    { "exportAnalyzerData", &exportAnalyzerData },
    { "exportAnalyzerPng", &exportAnalyzerPng },
    { "openProject", &openProject },
    { "getRecentProjects", &getRecentProjects },
    { "openRecentProject", &openRecentProject },
    { "clearRecentProjects", &clearRecentProjects },
    { "saveProject", &saveProject },
    { "saveProjectAs", &saveProjectAs },
    // 57-62: History and new projects.
    { "undo", &undo },
    { "redo", &redo },
    { "hasUnsavedChanges", &hasUnsavedChanges },
    { "resetProject", &resetProject },
    { "resetProjectForCurrentDevice", &resetProjectForCurrentDevice },
    { "clearClip", &clearClip },
    // 63: the desktop's system tray.
    { "isSystemTrayAvailable", &isSystemTrayAvailable },
    // 64: command keys of every window.
    { "performCommand", &performCommand },
    // 65: acoustic responses of driver measurements.
    { "analyzeAcoustic", &analyzeAcoustic },
    // 66-68: the file browser of serve.
    { "answerFileDialog", &answerFileDialog },
    { "listFolder", &listFolder },
    { "createFolder", &createFolder },
    // 69: whether the Canvas selection can be grouped, for the menu bar.
    { "setCanvasGrouping", &setCanvasGrouping },
    };
};

//==============================================================================
const std::vector<const char*>& WebUIBridge::nativeFunctionNames()
{
    // Built once, in table order, so a name's index here equals its index in the table.
    static const std::vector<const char*> names = [] {
        std::vector<const char*> list;
        for (const auto& entry : NativeFunctions::table)
            list.push_back(entry.name);
        return list;
    }();
    return names;
}

void WebUIBridge::invoke(const juce::String& name, const Args& args, std::function<void(const juce::var&)> onResult)
{
    const auto& table = NativeFunctions::table;
    // A linear scan over the table by exact name. The first match wins.
    const auto it = std::find_if(std::begin(table), std::end(table), [&](const auto& entry) { return name == entry.name; });
    if (it == std::end(table))
    {
        // An unknown name answers undefined at once, without a NativeCompletion, and only when a
        // result callback was given.
        if (onResult)
            onResult(juce::var());
        return;
    }
    // A function that forgets to answer still answers once, with undefined.
    it->handler(*this, args, NativeCompletion(std::move(onResult), juce::var()));
}
} // namespace speaker
