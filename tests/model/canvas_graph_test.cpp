/*
 * Builds small canvas projects by hand and checks how resolveCanvasGraph turns wires into a source
 * node index for each port, and what canvasExecutionOrder and upstreamNodes make of the result.
 * The Graph helper appends nodes and wires in call order, and the expected vectors are indexed in
 * that same order. Each of these gets a case: wires through @subsystem endpoints, repeated wires
 * to one port, loops, and inputs used as targets.
 */
#include "model/CanvasGraph.h"

#include <gtest/gtest.h>

using namespace speaker;

namespace
{
// Each call appends to project and returns the builder, so calls chain.
struct Graph
{
    AppSettings project;

    Graph& node(const std::string& id, CanvasNodeKind kind, ProcessingModuleKind processor = ProcessingModuleKind::gain)
    {
        CanvasNodeSettings n;
        n.id = id;
        n.kind = static_cast<int>(kind);
        n.processor.kind = static_cast<int>(processor);
        project.nodes.push_back(n);
        return *this;
    }
    Graph& block(const std::string& id, ProcessingModuleKind kind = ProcessingModuleKind::gain)
    {
        return node(id, CanvasNodeKind::processor, kind);
    }
    Graph& wire(const std::string& source, const std::string& target, const std::string& port = {})
    {
        CanvasConnectionSettings c;
        // Ids count from 1 with the number of wires so far, so each one is unique within one
        // Graph.
        c.id = "connection" + std::to_string(project.connections.size() + 1);
        c.source = source;
        c.target = target;
        c.targetPort = port;
        project.connections.push_back(c);
        return *this;
    }
};

std::vector<bool> all(const CanvasGraph& g) { return std::vector<bool>(static_cast<size_t>(g.nodeCount()), true); }
} // namespace

TEST(CanvasGraph, PortsResolveThroughSubsystemEndpointsAndTheLaterWireWins)
{
    const std::string port = "@subsystem/submodule1/input/input1";
    const std::string inner = "@subsystem/submodule2/input/input1";
    Graph g;
    g.node("in1", CanvasNodeKind::input).node("in2", CanvasNodeKind::input);
    g.block("node1").block("node2", ProcessingModuleKind::add).block("node3").block("node4");
    g.wire("in1", port).wire(port, inner).wire(inner, "node1");    // two hops
    g.wire("in1", "node2").wire("in2", "node2", "a");              // empty port means "a"; the later wire wins
    g.wire("node1", "node2", "b");
    g.wire("@subsystem/x/input/p", "@subsystem/y/input/q").wire("@subsystem/y/input/q", "@subsystem/x/input/p");
    g.wire("@subsystem/x/input/p", "node3");                       // a loop of endpoints feeds nothing
    g.wire("in1", "node4").wire("in2", "in1");                     // Inputs read nothing

    const auto graph = resolveCanvasGraph(g.project);
    // Indices are in1, in2, then node1 to node4. node1 reaches in1 over two endpoint hops, port a
    // of node2 takes in2 from the later wire, node3 gets nothing from the endpoint loop, and node4
    // reads in1.
    EXPECT_EQ(graph.sourceA, (std::vector<int> { -1, -1, 0, 1, -1, 0 }));
    EXPECT_EQ(graph.sourceB, (std::vector<int> { -1, -1, -1, 2, -1, -1 }));
    EXPECT_EQ(effectiveTargetPort(g.project, "node2", ""), "a");
    // The default port is a for an add node and input for a gain node.
    EXPECT_EQ(effectiveTargetPort(g.project, "node1", ""), "input");
}

TEST(CanvasGraph, ExecutionOrderRunsSourcesFirstAndLeavesLoopsOut)
{
    Graph g;
    g.node("in1", CanvasNodeKind::input).block("node1", ProcessingModuleKind::multiply).block("node2").block("node3");
    g.node("out1", CanvasNodeKind::output);
    g.wire("node2", "node1").wire("node2", "node1", "b").wire("in1", "node2").wire("node1", "out1");
    g.wire("node3", "node3");
    const auto graph = resolveCanvasGraph(g.project);

    // node1 reads node2 on both ports and waits for it once; node3 feeds itself and never runs.
    EXPECT_EQ(canvasExecutionOrder(graph, all(graph)), (std::vector<int> { 0, 2, 1, 4 }));
    // Upstream of out1 (index 4) are in1, node1, node2 and out1 itself, but not the self-looped
    // node3.
    EXPECT_EQ(upstreamNodes(graph, { 4 }), (std::vector<bool> { true, true, true, false, true }));
    // Limited to the first nodes, a source beyond the limit does not exist.
    EXPECT_EQ(resolveCanvasGraph(g.project, 2).sourceA, (std::vector<int> { -1, -1 }));
}
