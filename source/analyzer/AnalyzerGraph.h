#pragma once

#include "model/CanvasGraph.h"

#include <string>
#include <vector>

namespace speaker
{
// The canvas graph as the engine reads it, and the nodes an analysis of one
// target reads.
struct AnalyzerGraph : CanvasGraph
{
    // Index of the target in the node list, -1 when it does not exist.
    int target = -1;
    // The analysed nodes in ascending index order.
    std::vector<int> analysedSet;
};

AnalyzerGraph resolveAnalyzerGraph(const AppSettings& project, const std::string& targetId, bool includePath);

// The engine's execution order restricted to the analysed set; false when a
// loop leaves nodes unordered.
bool orderAnalysedSet(const AnalyzerGraph& graph, std::vector<int>& order);
} // namespace speaker
