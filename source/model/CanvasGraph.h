#pragma once

// One reading of the canvas graph, shared by the engine's publishing and the
// Analyzer: which node feeds which port, with Subsystem ports passed through,
// and in what order the nodes can run.

#include "model/AppSettings.h"

#include <string>
#include <vector>

namespace speaker
{
// Add, Subtract, Multiply and Divide Blocks: the Blocks with ports "a" and "b".
bool isMathBlock(const CanvasNodeSettings& node);

// The port a node reads its main signal from: "a" for math Blocks, "input" otherwise.
const char* mainInputPort(const CanvasNodeSettings& node);

// A wire's target port with the empty-port rule applied: an empty port is the
// target's main input port.
std::string effectiveTargetPort(const AppSettings& project, const std::string& target, const std::string& port);

struct CanvasGraph
{
    // Per node of the project (list order): the node feeding port "input" (or
    // "a" of a math Block) and port "b" of a math Block, -1 when nothing reaches
    // the port. Inputs read nothing.
    std::vector<int> sourceA;
    std::vector<int> sourceB;

    int nodeCount() const noexcept { return static_cast<int>(sourceA.size()); }
};

// Resolves every port of the first `nodeLimit` nodes (all when negative). When
// two wires enter one port, the later in the connection list wins; a chain of
// Subsystem port endpoints is followed to the node behind it, and a loop of
// endpoints or a missing link leaves the port unconnected.
CanvasGraph resolveCanvasGraph(const AppSettings& project, int nodeLimit = -1);

// Kahn's order of the member nodes over their source edges: the queue starts
// with the sourceless members in list order and successors join in list order.
// Members on a loop never enter the order.
std::vector<int> canvasExecutionOrder(const CanvasGraph& graph, const std::vector<bool>& members);

// Marks the roots and every node upstream of them through sources A and B.
std::vector<bool> upstreamNodes(const CanvasGraph& graph, const std::vector<int>& roots);
} // namespace speaker
