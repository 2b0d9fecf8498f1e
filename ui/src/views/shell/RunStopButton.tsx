import { Play, Stop } from "./icons";
import { shortcut } from "./services";

export function RunStopButton(props: { running: boolean; canvasEmpty: boolean; onToggle: () => void }) {
  const { running, canvasEmpty } = props;
  const disabled = !running && canvasEmpty;
  const title = disabled ? "Add a node before running DSP" : `${running ? "Stop DSP" : "Run DSP"} (${shortcut("R")})`;
  return (
    <button
      className={`button run-stop ${running ? "is-running" : "primary"}`}
      disabled={disabled}
      title={title}
      onClick={props.onToggle}
    >
      {running ? <Stop /> : <Play />}
      <span className="run-stop-label">{running ? "Stop" : "Run"}</span>
    </button>
  );
}
