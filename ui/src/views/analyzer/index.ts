export { AnalyzerDashboard, AnalyzerOutputTree, AnalyzerSettings } from "./AnalyzerView";
export { AnalyzerSaveHook, AnalyzerStage, useAnalyzerShowsDashboard, useAnalyzerShowsSettings } from "./AnalyzerStage";
export { DetachedAnalyzerGraph } from "./DetachedAnalyzerGraph";
