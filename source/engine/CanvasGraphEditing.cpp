/*
 * Helpers that edit a project's canvas graph: nodes, nested Subsystems and the wires between
 * endpoints, including the string endpoints of Subsystem ports. Lookups such as
 * submoduleOfEndpoint, canvasItemLocked and the descendant walks only read the settings, while
 * addCanvasEdgeIfMissing, createAutomaticSubmodulePorts and collapseCanvasEndpoint edit
 * settings.connections and settings.submodules in place. Every new wire takes its id from
 * nextCanvasConnectionId, so ids stay unique within settings.connections.
 * createAutomaticSubmodulePorts works out which inside endpoints cross the group boundary and
 * reroutes the outside wires through new numbered ports.
 */
#include "engine/CanvasGraphEditing.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace speaker
{
double clampCanvasCoordinate(double value)
{
    // A NaN value passes through std::clamp unchanged.
    return std::clamp(value, -kCanvasCoordinateLimit, kCanvasCoordinateLimit);
}

// There is no upper bound: the loop ends only when `used` returns false, and freed numbers are
// reused. For example, with "connection2" taken and "connection1" free, the result is
// "connection1".
std::string smallestUnusedId(const std::string& prefix, const std::function<bool(const std::string&)>& used)
{
    for (int n = 1;; ++n)
    {
        auto id = prefix + std::to_string(n);
        if (! used(id))
            return id;
    }
}

std::string nextCanvasConnectionId(const AppSettings& settings)
{
    // The ids are collected into a set once, so each probe made by smallestUnusedId is a set
    // lookup rather than a scan of the wire list.
    std::set<std::string> ids;
    for (const auto& c : settings.connections)
        ids.insert(c.id);
    return smallestUnusedId("connection", [&](const std::string& id) { return ids.count(id) != 0; });
}

void addCanvasEdgeIfMissing(AppSettings& settings, const std::string& source, const std::string& target)
{
    // A wire with an empty end is never created.
    if (source.empty() || target.empty())
        return;
    // Only source and target are compared, so an existing wire between the same endpoints counts
    // as present whatever its ports are.
    const bool exists = std::any_of(settings.connections.begin(), settings.connections.end(),
                                    [&](const auto& c) { return c.source == source && c.target == target; });
    if (exists)
        return;
    CanvasConnectionSettings connection;
    connection.id = nextCanvasConnectionId(settings);
    connection.source = source;
    connection.target = target;
    settings.connections.push_back(std::move(connection));
}

std::string effectiveSourcePort(const std::string& port)
{
    return port.empty() ? std::string("output") : port;
}

const CanvasSubmoduleSettings* submoduleOfEndpoint(const AppSettings& settings, const std::string& endpoint)
{
    static const std::string prefix = "@subsystem/";
    // rfind with position 0 works as a starts-with test, so any id without the Subsystem prefix
    // fails at once.
    if (endpoint.rfind(prefix, 0) != 0)
        return nullptr;
    // The first pass looks for an exact match against every existing input and output port
    // endpoint.
    for (const auto& s : settings.submodules)
    {
        for (const auto& port : s.inputs)
            if (endpoint == canvasSubmoduleInputEndpoint(s.id, port.id))
                return &s;
        for (const auto& port : s.outputs)
            if (endpoint == canvasSubmoduleOutputEndpoint(s.id, port.id))
                return &s;
    }
    // An endpoint of a port that no longer exists still names its Subsystem.
    for (const auto& s : settings.submodules)
    {
        // The "/" after the id stops a Subsystem "a" from claiming endpoints of a Subsystem "ab".
        const auto head = prefix + s.id + "/";
        if (endpoint.rfind(head + "input/", 0) == 0 || endpoint.rfind(head + "output/", 0) == 0)
            return &s;
    }
    return nullptr;
}

bool canvasItemLocked(const AppSettings& settings, const std::string& id)
{
    // Node ids are checked first, then Subsystem ids, then port endpoints. An id found in none of
    // these counts as unlocked.
    if (const auto* node = findCanvasNode(settings, id))
        return node->locked;
    if (const auto* s = findCanvasSubmodule(settings, id))
        return s->locked;
    if (const auto* s = submoduleOfEndpoint(settings, id))
        return s->locked;
    return false;
}

std::vector<std::string> descendantSubmoduleIds(const AppSettings& settings, const std::string& subsystemId)
{
    // The requested id comes first even when no Subsystem has that id.
    std::vector<std::string> result { subsystemId };
    for (const auto& s : settings.submodules)
    {
        if (s.id == subsystemId)
            continue;
        // Walk up the parent chain; a loop never reaches the Subsystem.
        std::string parent = s.parentSubmoduleId;
        // The step limit is one more than the Subsystem count, so a parent cycle that never
        // reaches subsystemId still ends. A parent id that is not found also ends the chain.
        for (size_t steps = 0; ! parent.empty() && steps <= settings.submodules.size(); ++steps)
        {
            if (parent == subsystemId)
            {
                result.push_back(s.id);
                break;
            }
            const auto* up = findCanvasSubmodule(settings, parent);
            parent = up != nullptr ? up->parentSubmoduleId : std::string();
        }
    }
    return result;
}

std::vector<std::string> descendantNodeIds(const AppSettings& settings, const std::string& subsystemId)
{
    // Node ids are gathered in the order descendantSubmoduleIds gives, and an id listed by two
    // Subsystems appears twice.
    std::vector<std::string> result;
    for (const auto& id : descendantSubmoduleIds(settings, subsystemId))
        if (const auto* s = findCanvasSubmodule(settings, id))
            result.insert(result.end(), s->nodeIds.begin(), s->nodeIds.end());
    return result;
}

bool canvasSubtreeContainsLockedItem(const AppSettings& settings, const std::string& subsystemId)
{
    // Stops at the first locked Subsystem or locked member node. Ids that are not found are
    // skipped.
    for (const auto& id : descendantSubmoduleIds(settings, subsystemId))
    {
        const auto* s = findCanvasSubmodule(settings, id);
        if (s == nullptr)
            continue;
        if (s->locked)
            return true;
        for (const auto& nodeId : s->nodeIds)
            if (const auto* node = findCanvasNode(settings, nodeId); node != nullptr && node->locked)
                return true;
    }
    return false;
}

namespace
{
// An endpoint that may need a boundary port. nodeId is empty for a child Subsystem's port, port is
// the target port name (empty on the source side), and x, y give the sort order and where the new
// port is placed.
struct BoundaryCandidate
{
    std::string endpoint;
    std::string nodeId;
    std::string port;
    double x = 0.0;
    double y = 0.0;
};

// Orders candidates top to bottom. Positions whose y differ by less than 1e-6 count as one row and
// are ordered left to right.
bool before(const BoundaryCandidate& a, const BoundaryCandidate& b)
{
    if (std::abs(a.y - b.y) < 1e-6)
        return a.x < b.x;
    return a.y < b.y;
}

CanvasSubmoduleSettings* findSubmodule(AppSettings& settings, const std::string& id)
{
    for (auto& s : settings.submodules)
        if (s.id == id)
            return &s;
    return nullptr;
}
} // namespace

// A node or child port is a boundary input when nothing feeds it or when some wire into it comes
// from outside the group. A source is a boundary output when nothing reads it or when some wire
// out of it leaves the group. Each boundary item gets a numbered port, and its outside wires are
// moved onto that port.
void createAutomaticSubmodulePorts(AppSettings& settings, const std::string& subsystemId)
{
    auto* group = findSubmodule(settings, subsystemId);
    if (group == nullptr)
        return;

    // The inside sets hold the group's member nodes and its direct children's port endpoints. They
    // decide whether a wire's other end lies inside.
    std::set<std::string> insideTargets;
    std::set<std::string> insideSources;
    std::vector<BoundaryCandidate> targets;
    std::vector<BoundaryCandidate> sources;
    for (const auto& nodeId : group->nodeIds)
    {
        const auto* node = findCanvasNode(settings, nodeId);
        if (node == nullptr)
            continue;
        insideTargets.insert(nodeId);
        insideSources.insert(nodeId);
        if (isMathBlock(*node))
        {
            // A math block offers two target ports, "a" and "b", placed 20 above and 20 below the
            // node so that sorting puts "a" first.
            targets.push_back({ nodeId, nodeId, "a", node->x, node->y - 20.0 });
            targets.push_back({ nodeId, nodeId, "b", node->x, node->y + 20.0 });
        }
        else
        {
            targets.push_back({ nodeId, nodeId, "input", node->x, node->y });
        }
        sources.push_back({ nodeId, nodeId, {}, node->x, node->y });
    }
    for (const auto& child : settings.submodules)
    {
        // Only direct children count. The id check keeps a Subsystem that names itself as parent
        // from being treated as its own child.
        if (child.parentSubmoduleId != subsystemId || child.id == subsystemId)
            continue;
        for (const auto& port : child.inputs)
        {
            const auto endpoint = canvasSubmoduleInputEndpoint(child.id, port.id);
            insideTargets.insert(endpoint);
            targets.push_back({ endpoint, {}, "input", port.x, port.y });
        }
        for (const auto& port : child.outputs)
        {
            const auto endpoint = canvasSubmoduleOutputEndpoint(child.id, port.id);
            insideSources.insert(endpoint);
            sources.push_back({ endpoint, {}, {}, port.x, port.y });
        }
    }

    if (targets.empty() && sources.empty())
    {
        // A group with nothing inside gets one default input 210 to the left (x never below 16)
        // and one default output 210 to the right.
        group->inputs.push_back({ "input1", "Input 1", clampCanvasCoordinate(std::max(group->x - 210.0, 16.0)), group->y, {} });
        group->outputs.push_back({ "output1", "Output 1", clampCanvasCoordinate(group->x + 210.0), group->y, {} });
        return;
    }
    std::stable_sort(targets.begin(), targets.end(), before);
    std::stable_sort(sources.begin(), sources.end(), before);

    const auto entersTarget = [&](const CanvasConnectionSettings& c, const BoundaryCandidate& t) {
        // The target port is resolved with effectiveTargetPort before comparing, so a wire with an
        // empty target port still matches a candidate's named port.
        return c.target == t.endpoint && effectiveTargetPort(settings, c.target, c.targetPort) == t.port;
    };
    std::vector<BoundaryCandidate> boundaryInputs;
    for (const auto& t : targets)
    {
        bool any = false;
        bool allInside = true;
        for (const auto& c : settings.connections)
        {
            if (! entersTarget(c, t))
                continue;
            any = true;
            allInside = allInside && insideSources.count(c.source) != 0;
        }
        // For example, a node fed only from another member node gets no port, while a node fed
        // from outside, or one with no input wire at all, does.
        if (! any || ! allInside)
            boundaryInputs.push_back(t);
    }
    std::vector<BoundaryCandidate> boundaryOutputs;
    for (const auto& s : sources)
    {
        bool any = false;
        bool allInside = true;
        for (const auto& c : settings.connections)
        {
            if (c.source != s.endpoint)
                continue;
            any = true;
            allInside = allInside && insideTargets.count(c.target) != 0;
        }
        if (! any || ! allInside)
            boundaryOutputs.push_back(s);
    }

    for (size_t k = 0; k < boundaryInputs.size(); ++k)
    {
        const auto& t = boundaryInputs[k];
        const auto number = std::to_string(k + 1);
        group = findSubmodule(settings, subsystemId);
        if (group == nullptr)
            return;
        // Ports are numbered from 1 in sorted order, so input1 is the topmost candidate.
        group->inputs.push_back({ "input" + number, "Input " + number, clampCanvasCoordinate(std::max(t.x - 210.0, 16.0)),
                                  clampCanvasCoordinate(t.y), t.nodeId });
        const auto endpoint = canvasSubmoduleInputEndpoint(subsystemId, "input" + number);
        bool linked = false;
        for (auto& c : settings.connections)
        {
            // Every outside wire into this target is redirected to the new port endpoint, with
            // targetPort "input"; wires from inside are left as they are.
            if (entersTarget(c, t) && insideSources.count(c.source) == 0)
            {
                c.target = endpoint;
                c.targetPort = "input";
            }
        }
        for (const auto& c : settings.connections)
            linked = linked || (c.source == endpoint && entersTarget(c, t));
        if (! linked)
        {
            CanvasConnectionSettings wire;
            wire.id = nextCanvasConnectionId(settings);
            wire.source = endpoint;
            wire.sourcePort = "output";
            wire.target = t.endpoint;
            wire.targetPort = t.port;
            settings.connections.push_back(std::move(wire));
        }
    }
    for (size_t k = 0; k < boundaryOutputs.size(); ++k)
    {
        const auto& s = boundaryOutputs[k];
        const auto number = std::to_string(k + 1);
        group = findSubmodule(settings, subsystemId);
        if (group == nullptr)
            return;
        group->outputs.push_back({ "output" + number, "Output " + number, clampCanvasCoordinate(s.x + 210.0),
                                   clampCanvasCoordinate(s.y), s.nodeId });
        const auto endpoint = canvasSubmoduleOutputEndpoint(subsystemId, "output" + number);
        // Only wires that leave the group are moved to the new output endpoint, and their
        // sourcePort stays unchanged. Wires to inside targets still start at the inner source.
        for (auto& c : settings.connections)
            if (c.source == s.endpoint && insideTargets.count(c.target) == 0)
                c.source = endpoint;
        // The inside link from the source to its output port has empty ports.
        addCanvasEdgeIfMissing(settings, s.endpoint, endpoint);
    }
}

// Used to remove a pass-through point while keeping the signal path.
void collapseCanvasEndpoint(AppSettings& settings, const std::string& endpoint)
{
    std::string upstream;
    std::string upstreamPort;
    std::vector<std::pair<std::string, std::string>> downstream;
    for (const auto& c : settings.connections)
    {
        if (c.target == endpoint)
        {
            // When several wires enter the endpoint, the last one in list order becomes the
            // upstream.
            upstream = c.source;
            upstreamPort = c.sourcePort;
        }
        if (c.source == endpoint)
            downstream.emplace_back(c.target, c.targetPort);
    }
    // Every wire touching the endpoint is removed before any reconnection, so the taken check
    // below sees only the remaining wires.
    std::erase_if(settings.connections, [&](const auto& c) { return c.source == endpoint || c.target == endpoint; });
    if (upstream.empty())
        return;
    for (const auto& [target, port] : downstream)
    {
        // A downstream port that some remaining wire already feeds is skipped, so no target port
        // ends up with two feeds. Ports are compared as stored, not resolved.
        const bool taken = std::any_of(settings.connections.begin(), settings.connections.end(),
                                       [&](const auto& c) { return c.target == target && c.targetPort == port; });
        if (taken)
            continue;
        CanvasConnectionSettings wire;
        wire.id = nextCanvasConnectionId(settings);
        wire.source = upstream;
        wire.sourcePort = upstreamPort;
        wire.target = target;
        wire.targetPort = port;
        settings.connections.push_back(std::move(wire));
    }
}
} // namespace speaker
