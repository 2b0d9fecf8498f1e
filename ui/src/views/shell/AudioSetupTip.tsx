

export function AudioSetupTip(props: { onDismiss: () => void; onOpen: () => void }) {
  return (
    <div className="audio-setup-tip" role="note" aria-label="Set up your audio devices">
      <div className="audio-setup-tip-text">
        <strong>Set up your audio devices</strong>
        <span>Choose the input, output, sample rate, and buffer before you begin.</span>
      </div>
      <button className="button primary small" onClick={props.onOpen}>Open Audio Setup</button>
      <button className="button quiet icon small" aria-label="Dismiss" title="Dismiss" onClick={props.onDismiss}>
        <span aria-hidden="true">×</span>
      </button>
    </div>
  );
}
