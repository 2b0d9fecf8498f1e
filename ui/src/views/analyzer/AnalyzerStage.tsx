import { useEffect } from "react";
import { shellPlugins } from "../shell/registry";
import { AnalyzerDashboard } from "./AnalyzerView";
import { useAnalyzer, useAnalyzerController } from "./useAnalyzer";
import { LiveSums } from "./acousticHooks";

/** Registers the document text for Save and the Canvas's "Analyze Output"; nothing visible. */
export function AnalyzerSaveHook() {
  const controller = useAnalyzerController();
  useEffect(() => {
    shellPlugins.analyzerWorkspaceText = controller.documentText;
    const analyzeOutput = (id: string) =>
      controller.update((d) => ({ ...d, selectedTargetId: id, selectedTransferFunctionId: "", selectedAnalysisId: "" }));
    shellPlugins.analyzeOutput = analyzeOutput;
    return () => {
      if (shellPlugins.analyzerWorkspaceText === controller.documentText) shellPlugins.analyzerWorkspaceText = undefined;
      if (shellPlugins.analyzeOutput === analyzeOutput) shellPlugins.analyzeOutput = undefined;
    };
  }, [controller]);
  return <LiveSums />;
}

/** Whether the main area shows the dashboard instead of the Canvas. */
export function useAnalyzerShowsDashboard(active: boolean): boolean {
  const { doc } = useAnalyzer();
  return active && (doc.transferFunctions.some((tf) => tf.id === doc.selectedTransferFunctionId) || doc.sums.some((s) => s.id === doc.selectedSumId));
}

/** Whether the Inspector column shows the Analyzer's settings; otherwise the ordinary Inspector of the selection. */
export function useAnalyzerShowsSettings(active: boolean): boolean {
  const { doc } = useAnalyzer();
  return (
    active &&
    (doc.analyses.some((a) => a.id === doc.selectedAnalysisId) || doc.transferFunctions.some((tf) => tf.id === doc.selectedTransferFunctionId) ||
      doc.sums.some((s) => s.id === doc.selectedSumId))
  );
}

export function AnalyzerStage() {
  return (
    <section className="analyzer-stage" aria-label="Analyzer Dashboard">
      <AnalyzerDashboard />
    </section>
  );
}
