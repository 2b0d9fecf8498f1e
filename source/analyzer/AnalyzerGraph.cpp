/*
 * Finds the target node by id and picks the nodes its analysis reads: the target alone, or every
 * node upstreamNodes reports as reached. orderAnalysedSet then orders that set by the canvas's
 * execution order, so it needs a graph from resolveAnalyzerGraph.
 */
#include "analyzer/AnalyzerGraph.h"

namespace speaker
{
AnalyzerGraph resolveAnalyzerGraph(const AppSettings& project, const std::string& targetId, bool includePath)
{
    AnalyzerGraph graph;
    // Only the CanvasGraph part comes from the project; target and analysedSet keep their defaults
    // until set below.
    static_cast<CanvasGraph&>(graph) = resolveCanvasGraph(project);
    for (int i = 0; i < graph.nodeCount(); ++i)
        if (project.nodes[static_cast<size_t>(i)].id == targetId)
        {
            graph.target = i;
            break;
        }
    if (graph.target < 0)
        return graph;

    if (! includePath)
    {
        graph.analysedSet.push_back(graph.target);
        return graph;
    }
    const auto reached = upstreamNodes(graph, { graph.target });
    for (size_t i = 0; i < reached.size(); ++i)
        if (reached[i])
            graph.analysedSet.push_back(static_cast<int>(i));
    return graph;
}

bool orderAnalysedSet(const AnalyzerGraph& graph, std::vector<int>& order)
{
    std::vector<bool> members(static_cast<size_t>(graph.nodeCount()), false);
    for (const int n : graph.analysedSet)
        members[static_cast<size_t>(n)] = true;
    order = canvasExecutionOrder(graph, members);
    return order.size() == graph.analysedSet.size();
}
} // namespace speaker
