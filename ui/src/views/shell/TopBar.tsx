import { useRef, type ReactNode } from "react";
import { AudioSetupTip } from "./AudioSetupTip";
import { DspUsageButton } from "./DspUsage";
import { Gear, Sliders } from "./icons";
import type { MainCommands } from "./mainCommands";
import { ProjectActions, type ProjectMenu } from "./ProjectActions";
import { RunStopButton } from "./RunStopButton";
import { useServices } from "./services";

export type TopBarOverlay = ProjectMenu | "dsp";

export function TopBar(props: {
  running: boolean;
  canvasEmpty: boolean;
  showTip: boolean;
  commands: MainCommands;
  overlay: TopBarOverlay;
  setOverlay: (o: TopBarOverlay) => void;
  onDismissTip: () => void;
  masterVolume: ReactNode;
}) {
  const { bridge } = useServices();
  const { running, commands, overlay, setOverlay } = props;
  const audioSetupButton = useRef<HTMLButtonElement>(null);
  return (
    <header className="top-bar">
      <div className="brand">
        <img src="./app-icon.png" alt="" width={22} height={22} />
        <h1 className="brand-name">Corvana</h1>
      </div>
      <ProjectActions
        running={running}
        commands={commands}
        menu={overlay === "dsp" ? null : overlay}
        setMenu={(m) => setOverlay(m)}
      />
      <div className="transport" role="group" aria-label="Transport">
        <RunStopButton running={running} canvasEmpty={props.canvasEmpty} onToggle={() => void commands.runStop()} />
        <DspUsageButton
          open={overlay === "dsp"}
          onToggle={() => setOverlay(overlay === "dsp" ? null : "dsp")}
          onClose={() => setOverlay(null)}
        />
        {props.masterVolume}
      </div>
      <div className="status-area">
        <div className="audio-setup-anchor">
          <button ref={audioSetupButton} className="button" onClick={() => commands.openAudioSetup()}>
            <Sliders /> Audio Setup
          </button>
          {props.showTip && <AudioSetupTip button={audioSetupButton} onDismiss={props.onDismissTip} onOpen={() => commands.openAudioSetup()} />}
        </div>
        <button className="button" onClick={() => void bridge.invokeNative("openModuleWindow", "system-settings")}>
          <Gear /> System
        </button>
      </div>
    </header>
  );
}
