/*
 * Resolves a canvas's connections into the index of the node that feeds each node's main input,
 * plus the second operand for math blocks. From that it derives an execution order and the set of
 * nodes upstream of given roots. All three functions share the CanvasGraph's sourceA and sourceB
 * vectors, where -1 means no source. canvasExecutionOrder sorts a subset topologically with Kahn's
 * algorithm, and upstreamNodes marks everything reachable backwards from the roots.
 */
#include "model/CanvasGraph.h"

#include <algorithm>
#include <deque>
#include <map>
#include <unordered_map>
#include <utility>

namespace speaker
{
bool isMathBlock(const CanvasNodeSettings& node)
{
    return node.kind == static_cast<int>(CanvasNodeKind::processor) && isMathModuleKind(node.processor.kind);
}

const char* mainInputPort(const CanvasNodeSettings& node)
{
    // A math block takes its first operand on "a"; every other node takes it on "input".
    return isMathBlock(node) ? "a" : "input";
}

std::string effectiveTargetPort(const AppSettings& project, const std::string& target, const std::string& port)
{
    // An explicit port wins; a target that is not a node defaults to "input".
    if (! port.empty())
        return port;
    const auto* node = findCanvasNode(project, target);
    return node != nullptr ? mainInputPort(*node) : "input";
}

CanvasGraph resolveCanvasGraph(const AppSettings& project, int nodeLimit)
{
    const int total = static_cast<int>(project.nodes.size());
    // A negative limit means all nodes. Only the first count nodes get entries, and a source
    // beyond that resolves to -1.
    const int count = nodeLimit < 0 ? total : std::min(nodeLimit, total);
    CanvasGraph graph;
    graph.sourceA.assign(static_cast<size_t>(count), -1);
    graph.sourceB.assign(static_cast<size_t>(count), -1);

    std::unordered_map<std::string, int> indexOf;
    for (int i = 0; i < count; ++i)
        indexOf.emplace(project.nodes[static_cast<size_t>(i)].id, i);

    // The empty-port rule needs the target's kind, also for nodes beyond the limit.
    std::unordered_map<std::string, const CanvasNodeSettings*> nodeById;
    for (const auto& node : project.nodes)
        nodeById.emplace(node.id, &node);

    using Key = std::pair<std::string, std::string>;
    std::map<Key, std::string> sourceOf;
    for (const auto& connection : project.connections)
    {
        std::string port = connection.targetPort;
        if (port.empty())
        {
            const auto target = nodeById.find(connection.target);
            port = target != nodeById.end() ? mainInputPort(*target->second) : "input";
        }
        // A later connection into the same target and port replaces an earlier one, so each port
        // has one source.
        sourceOf[{ connection.target, port }] = connection.source;
    }

    // Walks back from the port. A counted node is the answer, while a name that is no node at all
    // is passed through by its own "input" port: for N3 → X → node, where X is not a node, the
    // result is 3. seen ends a cycle among such names.
    const auto resolve = [&](const std::string& endpoint, const std::string& port) {
        auto found = sourceOf.find({ endpoint, port });
        std::vector<std::string> seen;
        while (found != sourceOf.end())
        {
            const auto& source = found->second;
            if (const auto node = indexOf.find(source); node != indexOf.end())
                return node->second;
            // A node beyond the limit is a source that does not run, not a pass-through.
            if (nodeById.contains(source) || std::find(seen.begin(), seen.end(), source) != seen.end())
                return -1;
            seen.push_back(source);
            found = sourceOf.find({ source, "input" });
        }
        return -1;
    };

    for (int i = 0; i < count; ++i)
    {
        const auto& node = project.nodes[static_cast<size_t>(i)];
        // Input nodes take no sources, so both entries stay -1.
        if (node.kind == static_cast<int>(CanvasNodeKind::input))
            continue;
        graph.sourceA[static_cast<size_t>(i)] = resolve(node.id, mainInputPort(node));
        if (isMathBlock(node))
            graph.sourceB[static_cast<size_t>(i)] = resolve(node.id, "b");
    }
    return graph;
}

// Only members are ordered, and only edges between members count. A member on a cycle never
// reaches zero in-degree and is left out, so the order can be shorter than the number of members.
std::vector<int> canvasExecutionOrder(const CanvasGraph& graph, const std::vector<bool>& members)
{
    const auto count = static_cast<size_t>(graph.nodeCount());
    // A node past the end of members counts as a non-member.
    const auto member = [&](int n) { return n >= 0 && static_cast<size_t>(n) < members.size() && members[static_cast<size_t>(n)]; };

    // One edge per operand, so a Block fed twice by one node waits for both.
    std::vector<int> inDegree(count, 0);
    std::vector<std::vector<int>> successors(count);
    for (size_t i = 0; i < count; ++i)
    {
        if (! member(static_cast<int>(i)))
            continue;
        // If both operands come from node 2, the block gets in-degree 2 and is listed twice in
        // successors[2], so both decrements happen.
        for (const int source : { graph.sourceA[i], graph.sourceB[i] })
            if (member(source))
            {
                ++inDegree[i];
                successors[static_cast<size_t>(source)].push_back(static_cast<int>(i));
            }
    }

    std::vector<int> order;
    std::deque<int> queue;
    // Seeded in index order, so independent nodes run in index order.
    for (size_t i = 0; i < count; ++i)
        if (member(static_cast<int>(i)) && inDegree[i] == 0)
            queue.push_back(static_cast<int>(i));
    while (! queue.empty())
    {
        const int node = queue.front();
        queue.pop_front();
        order.push_back(node);
        for (const int next : successors[static_cast<size_t>(node)])
            if (--inDegree[static_cast<size_t>(next)] == 0)
                queue.push_back(next);
    }
    return order;
}

std::vector<bool> upstreamNodes(const CanvasGraph& graph, const std::vector<int>& roots)
{
    const auto count = static_cast<size_t>(graph.nodeCount());
    std::vector<bool> reached(count, false);
    // The roots themselves are marked, and roots out of range are ignored.
    std::vector<int> stack(roots.begin(), roots.end());
    while (! stack.empty())
    {
        const int node = stack.back();
        stack.pop_back();
        // The reached check stops revisits, so a cycle ends the walk.
        if (node < 0 || static_cast<size_t>(node) >= count || reached[static_cast<size_t>(node)])
            continue;
        reached[static_cast<size_t>(node)] = true;
        for (const int source : { graph.sourceA[static_cast<size_t>(node)], graph.sourceB[static_cast<size_t>(node)] })
            if (source >= 0)
                stack.push_back(source);
    }
    return reached;
}
} // namespace speaker
