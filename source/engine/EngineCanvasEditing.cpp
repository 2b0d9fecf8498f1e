// Canvas editing: Blocks, terminals, wires, positions, locks and the two
// clipboards. Structural edits change a copy and commit it inside a graph
// mutation; positions, locks and names change the live project in place.

#include "engine/AudioEngineImpl.h"

#include "engine/CanvasGraphEditing.h"
#include "model/CanvasValidation.h"

#include <cmath>
#include <map>
#include <set>

namespace speaker
{
namespace
{
constexpr const char* kFirRateMismatch = "The FIR design sample rate does not match the audio device sample rate.";
constexpr const char* kTooManyBlocks = "The Canvas supports up to 64 DSP Blocks.";
constexpr const char* kPositionsFinite = "Canvas positions must be finite numbers.";

// A Block is a node whose kind is processor; input and output terminals are the other node kinds,
// so this predicate is what separates Blocks from terminals in every count and paste rule below.
bool isBlock(const CanvasNodeSettings& node) { return node.kind == static_cast<int>(CanvasNodeKind::processor); }

int blockCount(const std::vector<CanvasNodeSettings>& nodes)
{
    // Only processor nodes count toward the Block limit, so terminals never use up space under
    // kMaxCanvasBlocks.
    return static_cast<int>(std::count_if(nodes.begin(), nodes.end(), isBlock));
}

// Returns the FIR settings stored at position i of the node list, or null when the index is past
// the end, the node is a terminal, or the Block is not an FIR filter.
const FirSettings* firOfSlot(const AppSettings& s, size_t i)
{
    if (i >= s.nodes.size())
        return nullptr;
    const auto& node = s.nodes[i];
    return isBlock(node) && node.processor.kind == static_cast<int>(ProcessingModuleKind::firFilter) ? &node.processor.fir : nullptr;
}

// Compares the two projects slot by slot: a difference in whether a slot holds an FIR Block, or in
// its coefficient vector, counts as a change. Slots past either node list compare as null, so
// adding an FIR Block at the end is seen as a change.
bool firBlocksDiffer(const AppSettings& a, const AppSettings& b)
{
    for (size_t i = 0; i < static_cast<size_t>(kNodeSlots); ++i)
    {
        const auto* before = firOfSlot(a, i);
        const auto* after = firOfSlot(b, i);
        if ((before == nullptr) != (after == nullptr) || (before != nullptr && before->coefficients != after->coefficients))
            return true;
    }
    return false;
}

std::string nextNodeId(const AppSettings& settings)
{
    // Collects every existing node id so that the predicate handed to smallestUnusedId can report
    // in O(log n) whether a candidate is already taken.
    std::set<std::string> ids;
    for (const auto& node : settings.nodes)
        ids.insert(node.id);
    return smallestUnusedId("node", [&](const std::string& id) { return ids.count(id) != 0; });
}

// alsoTaken lets a caller reserve ids that are not yet in settings.submodules; pasting relies on
// this because it hands out several ids before any new submodule is appended.
std::string nextSubmoduleId(const AppSettings& settings, const std::set<std::string>& alsoTaken = {})
{
    std::set<std::string> ids = alsoTaken;
    for (const auto& s : settings.submodules)
        ids.insert(s.id);
    return smallestUnusedId("submodule", [&](const std::string& id) { return ids.count(id) != 0; });
}

bool contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

CanvasSubmoduleSettings* findSubmodule(AppSettings& settings, const std::string& id)
{
    for (auto& s : settings.submodules)
        if (s.id == id)
            return &s;
    return nullptr;
}

// Adds the endpoint ids of every input and output port of the submodule; connections name these
// endpoints as their source or target, so the set can later match wires that attach to the
// submodule's ports.
void appendPortEndpoints(const CanvasSubmoduleSettings& s, std::set<std::string>& endpoints)
{
    for (const auto& port : s.inputs)
        endpoints.insert(canvasSubmoduleInputEndpoint(s.id, port.id));
    for (const auto& port : s.outputs)
        endpoints.insert(canvasSubmoduleOutputEndpoint(s.id, port.id));
}
} // namespace

namespace
{
// A pasted FIR Block: a placeholder takes the device rate, a loaded file must match it.
bool applyFirPasteRule(InsertedModuleSettings& module, int deviceRate, std::string& error)
{
    // Only FIR Blocks are affected; any other module kind passes through unchanged.
    if (module.kind != static_cast<int>(ProcessingModuleKind::firFilter))
        return true;
    // A Block with no file loaded is reset to a single unit coefficient at the device rate, or at
    // 48000 Hz when the device rate is unknown (zero or negative), so it can never fail the rate
    // check.
    if (module.fir.fileName == kNoFirFileLoaded)
    {
        module.fir.sampleRateHz = deviceRate > 0 ? deviceRate : 48000;
        module.fir.coefficients = { 1.0f };
        return true;
    }
    // A loaded file keeps its own coefficients and must have been designed at the device rate;
    // with no known device rate any design rate is accepted.
    if (deviceRate > 0 && module.fir.sampleRateHz != deviceRate)
    {
        error = kFirRateMismatch;
        return false;
    }
    return true;
}
} // namespace

// Every structural edit ends here. Validation runs before the mutation object exists, so a
// rejected graph leaves no trace. FIR filters are rebuilt only when prepareFirs is set and some
// FIR slot changed, which keeps wire-only edits cheap.
bool AudioEngine::Impl::commitCanvasCopy(AppSettings& copy, bool validate, bool prepareFirs, std::string& error)
{
    if (validate && ! validateCanvasGraph(copy, error))
        return false;
    CanvasGraphMutation mutation(*this);
    // If preparing the copy's filters fails, the filters are prepared again from the live,
    // unchanged settings. The second error is dropped so the caller sees the copy's error, and the
    // project is left as it was.
    if (prepareFirs && firBlocksDiffer(settings, copy) && ! prepareFirFilters(copy, error))
    {
        std::string ignored;
        prepareFirFilters(settings, ignored);
        return false;
    }
    // History is reset only when nodes, connections or submodules actually differ. A commit that
    // changes nothing in the graph still publishes and marks the project unsaved.
    const bool graphChanged = copy.nodes != settings.nodes || copy.connections != settings.connections
                              || copy.submodules != settings.submodules;
    // The copy is moved in and then published while the mutation object is still in scope. The
    // copy must not be used by the caller after a successful commit.
    settings = std::move(copy);
    publishSettings();
    unsavedChanges.store(true);
    mutation.resetHistory = graphChanged;
    return true;
}

// Position, lock and name edits change the live settings directly. They bump the revision counter
// instead of publishing and do not enter a graph mutation, so they never touch filter preparation
// or history.
void AudioEngine::Impl::markInPlaceEdit()
{
    settingsRevision.fetch_add(1);
    unsavedChanges.store(true);
}

bool AudioEngine::addCanvasModule(int kind, double x, double y, const std::string& subsystemId, std::string& newId,
                                  std::string& error)
{
    auto& d = *impl;
    // The order of these checks decides which message is returned: the removed IIR kind and the
    // empty kind get their own text, while any other out-of-range kind fails with an empty error.
    if (kind == static_cast<int>(ProcessingModuleKind::iirFilter))
    {
        error = "IIR Filter is no longer available.";
        return false;
    }
    if (kind == static_cast<int>(ProcessingModuleKind::empty))
    {
        error = "Choose a DSP Block type.";
        return false;
    }
    if (kind < 0 || kind > static_cast<int>(ProcessingModuleKind::empty))
    {
        error.clear();
        return false;
    }
    if (! std::isfinite(x) || ! std::isfinite(y))
    {
        error = kPositionsFinite;
        return false;
    }
    // The Block limit is read under the settings lock, so two concurrent adds cannot both pass the
    // check at 63 Blocks.
    const juce::ScopedLock lock(d.settingsLock);
    if (blockCount(d.settings.nodes) >= kMaxCanvasBlocks)
    {
        error = kTooManyBlocks;
        return false;
    }
    auto copy = d.settings;
    CanvasNodeSettings node;
    node.id = nextNodeId(copy);
    node.kind = static_cast<int>(CanvasNodeKind::processor);
    // Coordinates are finite here but may be out of range; clampCanvasCoordinate bounds them, so a
    // very large x is stored at the clamp limit instead of being rejected.
    node.x = clampCanvasCoordinate(x);
    node.y = clampCanvasCoordinate(y);
    auto& p = node.processor;
    // The processor id mirrors the node id, and paste keeps the two in step as well.
    p.id = node.id;
    p.kind = kind;
    // Every new Block starts with one enabled EQ band. The switch only adjusts that band's type,
    // frequency and Q for the shelving, low-pass and high-pass kinds; other kinds keep the band
    // defaults.
    p.eqBandCount = 1;
    p.eq[0].enabled = true;
    switch (static_cast<ProcessingModuleKind>(kind))
    {
        case ProcessingModuleKind::highShelvingFilter:
            p.eq[0].type = static_cast<int>(FilterType::highShelf);
            break;
        case ProcessingModuleKind::lowShelvingFilter:
            p.eq[0].type = static_cast<int>(FilterType::lowShelf);
            p.eq[0].frequencyHz = 100.0;
            break;
        case ProcessingModuleKind::lowPassFilter:
            p.eq[0].type = static_cast<int>(FilterType::lowPass2nd);
            p.eq[0].frequencyHz = 1000.0;
            p.eq[0].q = 0.7071067811865476;
            break;
        case ProcessingModuleKind::highPassFilter:
            p.eq[0].type = static_cast<int>(FilterType::highPass2nd);
            p.eq[0].frequencyHz = 1000.0;
            p.eq[0].q = 0.7071067811865476;
            break;
        default:
            break;
    }
    // The FIR design rate is seeded from the device rate for every Block kind, not only FIR
    // Blocks, so switching a Block to FIR later starts from a matching rate; 48000 Hz is used when
    // no supported rate is known.
    const int rate = supportedDeviceRate(d.sampleRate.load());
    p.fir.sampleRateHz = rate > 0 ? rate : 48000;
    const auto id = node.id;
    copy.nodes.push_back(std::move(node));
    // Subsystem membership is added to the copy, not the live project, so a missing Subsystem
    // aborts the add with nothing changed.
    if (! subsystemId.empty())
    {
        auto* group = findSubmodule(copy, subsystemId);
        if (group == nullptr)
        {
            error = "The Subsystem no longer exists.";
            return false;
        }
        group->nodeIds.push_back(id);
    }
    // Validation and FIR preparation both run, because a new FIR Block changes which slots hold
    // filters.
    if (! d.commitCanvasCopy(copy, true, true, error))
        return false;
    newId = id;
    return true;
}

bool AudioEngine::addCanvasTerminal(const std::string& terminalKind, int channel, double x, double y, std::string& newId,
                                    std::string& error)
{
    auto& d = *impl;
    const bool isInput = terminalKind == "Input";
    if (! isInput && terminalKind != "Output")
    {
        error = "Choose an input or output terminal.";
        return false;
    }
    if (! std::isfinite(x) || ! std::isfinite(y))
    {
        error = kPositionsFinite;
        return false;
    }
    const juce::ScopedLock lock(d.settingsLock);
    auto copy = d.settings;
    // count refers to the copy's input or output total, so growing it below only takes effect if
    // the commit succeeds.
    int& count = isInput ? copy.inputCount : copy.outputCount;
    // Channels must be added in order: with outputCount 2, channel 2 (shown as out3) is allowed
    // and extends the count to 3, while channel 3 is rejected. Channel 15 is the highest, giving
    // 16 channels.
    if (channel < 0 || channel > 15 || channel > count)
    {
        error = "Inputs and outputs can be added sequentially up to 16 channels.";
        return false;
    }
    // Terminal ids are fixed by kind and channel, for example channel 0 as input gives "in1", so
    // the same channel can appear on the canvas only once.
    const auto id = (isInput ? "in" : "out") + std::to_string(channel + 1);
    if (findCanvasNode(copy, id) != nullptr)
    {
        error = "That input or output is already on the canvas.";
        return false;
    }
    // Only a channel exactly one past the current count creates new channel settings. A channel
    // below the count already has settings and simply gets a node placed for it.
    if (channel == count)
    {
        // Adding a channel switches the speaker configuration to custom.
        copy.speakerConfiguration = "custom";
        if (isInput)
        {
            InputSettings input;
            input.physicalChannel = channel + 1;
            const int rate = supportedDeviceRate(d.sampleRate.load());
            input.fir.sampleRateHz = rate > 0 ? rate : 48000;
            copy.inputs[static_cast<size_t>(channel)] = std::move(input);
            // A new input starts with zero ways per channel.
            copy.waysPerChannel[static_cast<size_t>(channel)] = 0;
        }
        else
        {
            OutputSettings output;
            output.physicalChannel = firstFreePhysicalOutput(copy);
            // A new output takes the first free physical output and starts with inputIndex -1 and
            // one enabled EQ band.
            output.inputIndex = -1;
            output.eqBandCount = 1;
            output.eq[0].enabled = true;
            copy.outputs[static_cast<size_t>(channel)] = std::move(output);
        }
        ++count;
    }
    CanvasNodeSettings node;
    node.id = id;
    node.kind = static_cast<int>(isInput ? CanvasNodeKind::input : CanvasNodeKind::output);
    node.channelIndex = channel;
    node.x = clampCanvasCoordinate(x);
    node.y = clampCanvasCoordinate(y);
    copy.nodes.push_back(std::move(node));
    // FIR preparation is skipped because terminals never add or remove FIR Block slots.
    if (! d.commitCanvasCopy(copy, true, false, error))
        return false;
    newId = id;
    return true;
}

bool AudioEngine::copyCanvasModule(const std::string& nodeId, std::string& error)
{
    auto& d = *impl;
    const juce::ScopedLock lock(d.settingsLock);
    const auto* node = findCanvasNode(d.settings, nodeId);
    // Terminals and Blocks of the empty kind cannot be copied.
    if (node == nullptr || ! isBlock(*node) || node->processor.kind == static_cast<int>(ProcessingModuleKind::empty))
    {
        error = "Select a DSP Block to copy.";
        return false;
    }
    auto copy = node->processor;
    // The id is cleared because paste always gives the Block a fresh id. The clipboard holds at
    // most one module; each copy replaces the previous one.
    copy.id.clear();
    d.moduleClipboard = { std::move(copy) };
    return true;
}

bool AudioEngine::pasteCanvasModule(double x, double y, std::string& newId, std::string& error)
{
    auto& d = *impl;
    const juce::ScopedLock lock(d.settingsLock);
    if (d.moduleClipboard.empty())
    {
        error = "Copy a DSP Block before pasting.";
        return false;
    }
    // Unlike addCanvasModule, the Block limit is checked before the position, so a full canvas
    // reports the limit even for a non-finite position.
    if (blockCount(d.settings.nodes) >= kMaxCanvasBlocks)
    {
        error = kTooManyBlocks;
        return false;
    }
    if (! std::isfinite(x) || ! std::isfinite(y))
    {
        error = kPositionsFinite;
        return false;
    }
    auto copy = d.settings;
    CanvasNodeSettings node;
    node.id = nextNodeId(copy);
    node.kind = static_cast<int>(CanvasNodeKind::processor);
    node.x = clampCanvasCoordinate(x);
    node.y = clampCanvasCoordinate(y);
    node.processor = d.moduleClipboard.front();
    node.processor.id = node.id;
    // The FIR rule runs on the pasted module before anything is committed, so a rate mismatch
    // leaves both the project and the clipboard unchanged.
    if (! applyFirPasteRule(node.processor, supportedDeviceRate(d.sampleRate.load()), error))
        return false;
    const auto id = node.id;
    copy.nodes.push_back(std::move(node));
    // Validation is skipped here, unlike addCanvasModule: the paste only appends one unconnected
    // Block outside any Subsystem. FIR preparation still runs.
    if (! d.commitCanvasCopy(copy, false, true, error))
        return false;
    newId = id;
    return true;
}

bool AudioEngine::copyCanvasSelection(const std::vector<std::string>& ids, std::string& error)
{
    auto& d = *impl;
    const juce::ScopedLock lock(d.settingsLock);
    const auto& project = d.settings;
    auto& clip = d.canvasClipboard;
    // The clipboard is cleared first, so a failed copy leaves it empty instead of holding the
    // previous selection.
    clip = {};

    std::set<std::string> copiedNodes;
    std::set<std::string> copiedSubmodules;
    std::set<std::string> members;
    // copyNode skips unknown ids, and the set stops a node from being copied twice when it is both
    // selected and inside a selected Subsystem.
    const auto copyNode = [&](const std::string& id) {
        const auto* node = findCanvasNode(project, id);
        if (node != nullptr && copiedNodes.insert(id).second)
            clip.nodes.push_back(*node);
    };
    // Selected Subsystems are expanded first, together with every descendant Subsystem and their
    // member nodes; directly selected nodes are added after that.
    for (const auto& id : ids)
    {
        if (findCanvasSubmodule(project, id) == nullptr)
            continue;
        for (const auto& sid : descendantSubmoduleIds(project, id))
        {
            const auto* s = findCanvasSubmodule(project, sid);
            if (s == nullptr || ! copiedSubmodules.insert(sid).second)
                continue;
            clip.submodules.push_back(*s);
            for (const auto& nodeId : s->nodeIds)
                copyNode(nodeId);
        }
    }
    for (const auto& id : ids)
        copyNode(id);

    // Wires are kept only when both ends are inside the copy. Ends can be copied nodes or ports of
    // copied Subsystems, so a wire from a Block to a Subsystem port survives only if that
    // Subsystem was copied too.
    std::set<std::string> copiedSet = copiedNodes;
    for (const auto& s : clip.submodules)
        appendPortEndpoints(s, copiedSet);
    for (const auto& c : project.connections)
        if (copiedSet.count(c.source) != 0 && copiedSet.count(c.target) != 0)
            clip.connections.push_back(c);

    // Walks up the parent chain and reports whether any ancestor is itself in the selection. The
    // walk is capped at one more step than the number of Subsystems, so a parent cycle ends the
    // loop instead of hanging it.
    const auto hasSelectedAncestor = [&](const CanvasSubmoduleSettings& s) {
        std::string parent = s.parentSubmoduleId;
        for (size_t steps = 0; ! parent.empty() && steps <= project.submodules.size(); ++steps)
        {
            if (contains(ids, parent))
                return true;
            const auto* up = findCanvasSubmodule(project, parent);
            parent = up != nullptr ? up->parentSubmoduleId : std::string();
        }
        return false;
    };
    // rootIds lists the top-level selected items: Subsystems with no selected ancestor, plus
    // selected nodes that were found. Paste uses them to choose group membership and the ids it
    // returns.
    for (const auto& id : ids)
    {
        if (contains(clip.rootIds, id))
            continue;
        if (const auto* s = findCanvasSubmodule(project, id))
        {
            if (! hasSelectedAncestor(*s))
                clip.rootIds.push_back(id);
        }
        else if (copiedNodes.count(id) != 0)
        {
            clip.rootIds.push_back(id);
        }
    }

    // An empty result also resets the clipboard, so a later paste reports that nothing has been
    // copied.
    if (clip.nodes.empty() && clip.submodules.empty())
    {
        clip = {};
        error = "Select one or more Canvas Blocks to copy.";
        return false;
    }
    // The origin is the smallest x and the smallest y taken separately over all copied nodes and
    // Subsystems, so it may not be the corner of any single item.
    bool first = true;
    const auto extend = [&](double x, double y) {
        clip.originX = first ? x : std::min(clip.originX, x);
        clip.originY = first ? y : std::min(clip.originY, y);
        first = false;
    };
    for (const auto& node : clip.nodes)
        extend(node.x, node.y);
    for (const auto& s : clip.submodules)
        extend(s.x, s.y);
    return true;
}

bool AudioEngine::pasteCanvasSelection(double x, double y, const std::string& target, std::vector<std::string>& newIds,
                                       std::string& error)
{
    auto& d = *impl;
    // Each check below fails before the project is copied, so a rejected paste changes nothing.
    if (! std::isfinite(x) || ! std::isfinite(y))
    {
        error = kPositionsFinite;
        return false;
    }
    const juce::ScopedLock lock(d.settingsLock);
    const auto& clip = d.canvasClipboard;
    if (clip.nodes.empty() && clip.submodules.empty())
    {
        error = "Copy a canvas selection before pasting.";
        return false;
    }
    if (! target.empty() && findCanvasSubmodule(d.settings, target) == nullptr)
    {
        error = "The destination Subsystem no longer exists.";
        return false;
    }
    // The Subsystem limit counts every Subsystem in the clipboard, nested ones included.
    if (d.settings.submodules.size() + clip.submodules.size() > static_cast<size_t>(kMaxSubmodules))
    {
        error = "The Canvas supports up to 32 Subsystems.";
        return false;
    }
    // Terminals may be pasted only onto the main canvas, so a clipboard holding any terminal is
    // refused when a target Subsystem is given.
    const bool hasTerminal = std::any_of(clip.nodes.begin(), clip.nodes.end(), [](const auto& n) { return ! isBlock(n); });
    if (! target.empty() && hasTerminal)
    {
        error = "Input and output channel nodes can only be pasted on the main canvas.";
        return false;
    }
    if (blockCount(d.settings.nodes) + blockCount(clip.nodes) > kMaxCanvasBlocks)
    {
        error = kTooManyBlocks;
        return false;
    }

    // dx and dy move the middle of the clipboard's bounding box onto the paste point. Example:
    // items at x 100 and 300 pasted at x 500 give a middle of 200 and dx 300, so they land at 400
    // and 600.
    double maxX = clip.originX;
    double maxY = clip.originY;
    for (const auto& node : clip.nodes)
        maxX = std::max(maxX, node.x), maxY = std::max(maxY, node.y);
    for (const auto& s : clip.submodules)
        maxX = std::max(maxX, s.x), maxY = std::max(maxY, s.y);
    const double dx = x - (clip.originX + maxX) / 2.0;
    const double dy = y - (clip.originY + maxY) / 2.0;

    auto copy = d.settings;
    const int rate = supportedDeviceRate(d.sampleRate.load());
    // map translates clipboard ids into project ids for nodes and, later, for Subsystem port
    // endpoints; wires and group members are rewritten through it.
    std::map<std::string, std::string> map;
    std::set<std::string> createdNodes;
    for (const auto& source : clip.nodes)
    {
        // A terminal whose kind and channel already exist is not duplicated. Its id maps to the
        // existing node, so copied wires attach to it, but it is not counted as created.
        if (! isBlock(source))
        {
            const auto existing = std::find_if(copy.nodes.begin(), copy.nodes.end(), [&](const auto& n) {
                return n.kind == source.kind && n.channelIndex == source.channelIndex;
            });
            if (existing != copy.nodes.end())
            {
                map[source.id] = existing->id;
                continue;
            }
        }
        // A terminal that is pasted keeps its clipboard id, while each Block gets a new node id.
        // Because the copy grows inside the loop, two Blocks pasted together never receive the
        // same id.
        auto node = source;
        if (isBlock(node))
        {
            node.id = nextNodeId(copy);
            node.processor.id = node.id;
            // A rate mismatch on any Block stops the whole paste before commit.
            if (! applyFirPasteRule(node.processor, rate, error))
                return false;
        }
        node.x = clampCanvasCoordinate(node.x + dx);
        node.y = clampCanvasCoordinate(node.y + dy);
        map[source.id] = node.id;
        createdNodes.insert(node.id);
        copy.nodes.push_back(std::move(node));
    }

    std::set<std::string> givenOut;
    std::map<std::string, std::string> submoduleMap;
    // All new Subsystem ids are handed out before any Subsystem is built, so a child can find its
    // pasted parent whatever the clipboard order. givenOut holds ids that are not yet in the copy.
    for (const auto& s : clip.submodules)
    {
        const auto id = nextSubmoduleId(copy, givenOut);
        givenOut.insert(id);
        submoduleMap[s.id] = id;
    }
    std::set<std::string> pastedMembers;
    for (const auto& source : clip.submodules)
    {
        auto s = source;
        s.id = submoduleMap[source.id];
        s.x = clampCanvasCoordinate(s.x + dx);
        s.y = clampCanvasCoordinate(s.y + dy);
        const auto parent = submoduleMap.find(source.parentSubmoduleId);
        // A Subsystem whose parent was also copied is re-parented to the pasted parent; a
        // top-level one is placed under the target, or on the main canvas when target is empty.
        s.parentSubmoduleId = parent != submoduleMap.end() ? parent->second : target;
        s.nodeIds.clear();
        // Members are kept only if their node was pasted or matched to an existing terminal;
        // pastedMembers records which new nodes already belong to a pasted Subsystem.
        for (const auto& nodeId : source.nodeIds)
        {
            if (const auto found = map.find(nodeId); found != map.end())
            {
                s.nodeIds.push_back(found->second);
                pastedMembers.insert(found->second);
            }
        }
        // Each port is moved by the same offset and its inner node id is rewritten, or cleared
        // when that node is not in map. The old endpoint id is also recorded in map so wires
        // attached to the port can be rewritten below.
        const auto mapPorts = [&](std::vector<CanvasSubmodulePortSettings>& ports, bool input) {
            for (auto& port : ports)
            {
                port.x = clampCanvasCoordinate(port.x + dx);
                port.y = clampCanvasCoordinate(port.y + dy);
                const auto found = map.find(port.nodeId);
                port.nodeId = found != map.end() ? found->second : std::string();
                const auto from = input ? canvasSubmoduleInputEndpoint(source.id, port.id) : canvasSubmoduleOutputEndpoint(source.id, port.id);
                map[from] = input ? canvasSubmoduleInputEndpoint(s.id, port.id) : canvasSubmoduleOutputEndpoint(s.id, port.id);
            }
        };
        mapPorts(s.inputs, true);
        mapPorts(s.outputs, false);
        copy.submodules.push_back(std::move(s));
    }

    // With a target Subsystem, top-level pasted Blocks join it, but only those created by this
    // paste that are not already members of a pasted Subsystem; terminals and existing nodes are
    // never added.
    if (auto* group = target.empty() ? nullptr : findSubmodule(copy, target))
    {
        for (const auto& root : clip.rootIds)
        {
            const auto found = map.find(root);
            if (found == map.end() || createdNodes.count(found->second) == 0 || pastedMembers.count(found->second) != 0)
                continue;
            if (const auto* node = findCanvasNode(copy, found->second); node != nullptr && isBlock(*node) && ! contains(group->nodeIds, found->second))
                group->nodeIds.push_back(found->second);
        }
    }

    // A wire is skipped when either end did not map, or when its target port is already occupied
    // in the copy, whether by an existing wire or by one pasted earlier in this loop. Only one
    // wire can feed each target port.
    for (const auto& source : clip.connections)
    {
        const auto from = map.find(source.source);
        const auto to = map.find(source.target);
        if (from == map.end() || to == map.end())
            continue;
        const auto port = effectiveTargetPort(copy, to->second, source.targetPort);
        const bool taken = std::any_of(copy.connections.begin(), copy.connections.end(), [&](const auto& c) {
            return c.target == to->second && effectiveTargetPort(copy, c.target, c.targetPort) == port;
        });
        if (taken)
            continue;
        auto wire = source;
        wire.id = nextCanvasConnectionId(copy);
        wire.source = from->second;
        wire.target = to->second;
        copy.connections.push_back(std::move(wire));
    }

    std::vector<std::string> result;
    const auto addResult = [&](const std::string& id) {
        if (! contains(result, id))
            result.push_back(id);
    };
    // The returned ids are the pasted Subsystems and created nodes that correspond to clipboard
    // roots, without duplicates and in root order.
    for (const auto& root : clip.rootIds)
    {
        if (const auto s = submoduleMap.find(root); s != submoduleMap.end())
            addResult(s->second);
        else if (const auto n = map.find(root); n != map.end() && createdNodes.count(n->second) != 0)
            addResult(n->second);
    }
    // With no root left, for instance when every selected node was a Subsystem member, the ids
    // fall back to each created node outside a pasted Subsystem.
    if (result.empty())
        for (const auto& node : copy.nodes)
            if (createdNodes.count(node.id) != 0 && pastedMembers.count(node.id) == 0)
                addResult(node.id);
    // An empty result means every item matched an existing terminal, so nothing new would appear.
    if (result.empty())
    {
        error = "The selected input or output is already on the canvas.";
        return false;
    }
    if (! d.commitCanvasCopy(copy, true, true, error))
        return false;
    newIds = std::move(result);
    return true;
}

bool AudioEngine::removeCanvasSelection(const std::vector<std::string>& ids, const std::vector<std::string>& connectionIds,
                                        std::string& error)
{
    auto& d = *impl;
    const juce::ScopedLock lock(d.settingsLock);
    const auto& project = d.settings;
    // Every lock is checked before anything is built, so a single locked item rejects the whole
    // deletion.
    for (const auto& id : ids)
    {
        if (const auto* node = findCanvasNode(project, id); node != nullptr && node->locked)
        {
            error = "Unlock the selected Block before deleting it.";
            return false;
        }
        if (findCanvasSubmodule(project, id) != nullptr && canvasSubtreeContainsLockedItem(project, id))
        {
            error = "Unlock the selected Subsystem and its locked contents before deleting it.";
            return false;
        }
    }
    // A connection is protected only when both of its ends are locked; deleting it is allowed if
    // either end is unlocked.
    for (const auto& c : project.connections)
    {
        if (contains(connectionIds, c.id) && canvasItemLocked(project, c.source) && canvasItemLocked(project, c.target))
        {
            error = "Unlock one of the connected Blocks before deleting this connection.";
            return false;
        }
    }

    std::set<std::string> removedNodes;
    std::set<std::string> removedSubmodules;
    std::set<std::string> removedEndpoints;
    // Deleting a Subsystem removes all its descendant Subsystems and nodes, and their port
    // endpoints are collected so wires attached to those ports are also removed.
    for (const auto& id : ids)
    {
        if (findCanvasNode(project, id) != nullptr)
            removedNodes.insert(id);
        if (findCanvasSubmodule(project, id) == nullptr)
            continue;
        for (const auto& sid : descendantSubmoduleIds(project, id))
        {
            removedSubmodules.insert(sid);
            if (const auto* s = findCanvasSubmodule(project, sid))
                appendPortEndpoints(*s, removedEndpoints);
        }
        for (const auto& nodeId : descendantNodeIds(project, id))
            removedNodes.insert(nodeId);
    }

    auto copy = project;
    // Comparing the total item count before and after erasing is the only way to tell that nothing
    // matched, for example when every id was already deleted.
    const auto before = copy.nodes.size() + copy.connections.size() + copy.submodules.size();
    std::erase_if(copy.nodes, [&](const auto& n) { return removedNodes.count(n.id) != 0; });
    // A wire is removed if it was selected, or if either end is a removed node or a removed port
    // endpoint.
    std::erase_if(copy.connections, [&](const auto& c) {
        return contains(connectionIds, c.id) || removedNodes.count(c.source) != 0 || removedNodes.count(c.target) != 0
               || removedEndpoints.count(c.source) != 0 || removedEndpoints.count(c.target) != 0;
    });
    std::erase_if(copy.submodules, [&](const auto& s) { return removedSubmodules.count(s.id) != 0; });
    // Remaining Subsystems drop removed nodes from their member lists, and any port pointing at a
    // removed node is cleared instead of deleted.
    for (auto& s : copy.submodules)
    {
        std::erase_if(s.nodeIds, [&](const auto& id) { return removedNodes.count(id) != 0; });
        for (auto* ports : { &s.inputs, &s.outputs })
            for (auto& port : *ports)
                if (removedNodes.count(port.nodeId) != 0)
                    port.nodeId.clear();
    }
    if (copy.nodes.size() + copy.connections.size() + copy.submodules.size() == before)
    {
        error = "The canvas selection no longer exists.";
        return false;
    }
    return d.commitCanvasCopy(copy, true, true, error);
}

bool AudioEngine::removeCanvasNode(const std::string& nodeId, std::string& error)
{
    return removeCanvasSelection({ nodeId }, {}, error);
}

// Locks are set on the live project in place, not through a copied commit. Because every id is
// checked before any lock changes, a stale id leaves all locks unchanged.
bool AudioEngine::setCanvasItemsLocked(const std::vector<std::string>& ids, bool locked, std::string& error)
{
    auto& d = *impl;
    if (ids.empty())
    {
        error = "Select at least one Block or Subsystem.";
        return false;
    }
    const juce::ScopedLock lock(d.settingsLock);
    auto& project = d.settings;
    for (const auto& id : ids)
    {
        if (findCanvasNode(project, id) == nullptr && findCanvasSubmodule(project, id) == nullptr)
        {
            error = "The selected Canvas item no longer exists.";
            return false;
        }
    }
    bool changed = false;
    for (const auto& id : ids)
    {
        // An id naming both a node and a Subsystem changes both. The edit is marked only when some
        // lock really changed, so repeating the same request does not mark the project unsaved.
        if (auto* node = findCanvasNode(project, id); node != nullptr && node->locked != locked)
            node->locked = locked, changed = true;
        if (auto* s = findSubmodule(project, id); s != nullptr && s->locked != locked)
            s->locked = locked, changed = true;
    }
    if (changed)
        d.markInPlaceEdit();
    return true;
}

bool AudioEngine::moveCanvasNode(const std::string& nodeId, double x, double y, std::string& error)
{
    auto& d = *impl;
    if (! std::isfinite(x) || ! std::isfinite(y))
    {
        error = kPositionsFinite;
        return false;
    }
    const juce::ScopedLock lock(d.settingsLock);
    auto* node = findCanvasNode(d.settings, nodeId);
    if (node == nullptr)
    {
        error = "The canvas node no longer exists.";
        return false;
    }
    // A locked node is refused with an empty error, so the caller gets a silent failure with no
    // message to show.
    if (node->locked)
    {
        error.clear();
        return false;
    }
    node->x = clampCanvasCoordinate(x);
    node->y = clampCanvasCoordinate(y);
    d.markInPlaceEdit();
    return true;
}

bool AudioEngine::connectCanvasNodes(const std::string& source, const std::string& target, const std::string& sourcePort,
                                     const std::string& targetPort, std::string& connectionId, std::string& error)
{
    auto& d = *impl;
    const juce::ScopedLock lock(d.settingsLock);
    const auto& project = d.settings;
    // Ports are normalised before comparing, so an empty port and the default port it stands for
    // count as the same port.
    const auto fromPort = effectiveSourcePort(sourcePort);
    const auto toPort = effectiveTargetPort(project, target, targetPort);
    // An identical wire already present is returned as is, with no commit and no unsaved change.
    for (const auto& c : project.connections)
    {
        if (c.source == source && c.target == target && effectiveSourcePort(c.sourcePort) == fromPort
            && effectiveTargetPort(project, c.target, c.targetPort) == toPort)
        {
            connectionId = c.id;
            return true;
        }
    }
    // A target port accepts one wire, so a new wire replaces whatever occupies that port. The
    // replacement is refused only when the occupying wire has both ends locked.
    const auto occupies = [&](const CanvasConnectionSettings& c) {
        return c.target == target && effectiveTargetPort(project, c.target, c.targetPort) == toPort;
    };
    for (const auto& c : project.connections)
    {
        if (occupies(c) && canvasItemLocked(project, c.source) && canvasItemLocked(project, c.target))
        {
            error = "Unlock one of the connected Blocks before replacing this connection.";
            return false;
        }
    }
    auto copy = project;
    std::erase_if(copy.connections, occupies);
    CanvasConnectionSettings wire;
    wire.id = nextCanvasConnectionId(copy);
    wire.source = source;
    wire.target = target;
    wire.sourcePort = fromPort;
    wire.targetPort = toPort;
    const auto id = wire.id;
    copy.connections.push_back(std::move(wire));
    // Validation runs because the new wire may make the graph invalid; FIR preparation is skipped
    // because wires never change FIR Block slots.
    if (! d.commitCanvasCopy(copy, true, false, error))
        return false;
    connectionId = id;
    return true;
}

bool AudioEngine::disconnectCanvasConnection(const std::string& connectionId, std::string& error)
{
    auto& d = *impl;
    const juce::ScopedLock lock(d.settingsLock);
    const auto& project = d.settings;
    for (const auto& c : project.connections)
    {
        // As with selection delete, a wire can be removed unless both of its ends are locked.
        if (c.id == connectionId && canvasItemLocked(project, c.source) && canvasItemLocked(project, c.target))
        {
            error = "Unlock one of the connected Blocks before deleting this connection.";
            return false;
        }
    }
    auto copy = project;
    // erase_if returns the number removed, so zero means the id no longer exists and nothing is
    // committed.
    if (std::erase_if(copy.connections, [&](const auto& c) { return c.id == connectionId; }) == 0)
    {
        error = "The signal connection no longer exists.";
        return false;
    }
    // Removing a wire is committed without validation or FIR preparation.
    return d.commitCanvasCopy(copy, false, false, error);
}
} // namespace speaker
