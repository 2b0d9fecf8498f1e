export { AnalyzerDashboard, AnalyzerOutputTree, AnalyzerSettings } from "./AnalyzerView";
export { AnalyzerSaveHook, AnalyzerStage, useAnalyzerShowsDashboard } from "./AnalyzerStage";
export { DetachedAnalyzerGraph } from "./DetachedAnalyzerGraph";
