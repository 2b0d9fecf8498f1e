import { editorSampleRate, resolveEditorTarget, type EditorTarget } from "../../core/inspector/editorTarget";
import { useSession } from "../shell/services";
import { ChannelEditor } from "./ChannelEditors";
import { EditorFrame, EditorTitle, HeaderToggle } from "./EditorFrame";
import { PeakingEditor, ShelfPassEditor } from "./FilterEditors";
import { ArithmeticEditor, BlockChooser, DelayEditor, FirEditor, GainEditor, LegacyIirNotice } from "./SimpleEditors";
import { useEditing } from "./useEditing";

/** The editor of a Block, channel terminal or chain module, by id. */
export function BlockEditor({ id, headerToggle = true }: { id: string; headerToggle?: boolean }) {
  const { state } = useSession();
  const target = resolveEditorTarget(state, id);
  if (target.editor === "unavailable") {
    return (
      <section className="editor" aria-label="Corvana">
        <header className="editor-header">
          <EditorTitle>Corvana</EditorTitle>
        </header>
        <p className="editor-empty">Block unavailable</p>
      </section>
    );
  }
  return <EditorFor target={target} rate={editorSampleRate(state)} headerToggle={headerToggle} />;
}

// In the Inspector the header toggle sits in the Inspector's own header.
function EditorFor({ target, rate, headerToggle }: { target: EditorTarget; rate: number; headerToggle: boolean }) {
  const { set, session } = useEditing(target.locked);
  const { state } = useSession();
  const channel = target.editor === "input" || target.editor === "output";
  let toggle = null;
  if (channel) {
    const list = target.editor === "input" ? state.inputs : state.outputs;
    const muted = Boolean(list[target.channelIndex]?.mute);
    // Mute stays available on a locked terminal, as the engine allows it.
    const path = `${target.basePath}.mute`;
    toggle = (
      <HeaderToggle
        label="Mute"
        pressed={muted}
        onChange={(v) => {
          session.applyLocal(path, v);
          void session.commitMutation("setParameter", path, v);
        }}
      />
    );
  } else if (target.bypassPath && target.editor !== "chooser") {
    const path = target.bypassPath;
    toggle = (
      <HeaderToggle
        label="Bypass"
        pressed={Boolean(target.settings.bypassed)}
        disabled={target.locked}
        onChange={(v) => set(path, target.bypassInverted ? !v : v)}
      />
    );
  }
  const title = target.title;
  return (
    <EditorFrame title={title} locked={target.locked} toggle={headerToggle ? toggle : null}>
      <div className="field-list">{body(target, rate)}</div>
    </EditorFrame>
  );
}

function body(target: EditorTarget, rate: number) {
  switch (target.editor) {
    case "input":
    case "output":
      return <ChannelEditor target={target} />;
    case "gain":
      return <GainEditor target={target} />;
    case "arithmetic":
      return <ArithmeticEditor target={target} />;
    case "peaking":
      return <PeakingEditor target={target} rate={rate} />;
    case "shelving":
    case "pass":
      return <ShelfPassEditor target={target} rate={rate} />;
    case "delay":
      return <DelayEditor target={target} rate={rate} />;
    case "fir":
      return <FirEditor target={target} />;
    case "legacyIir":
      return <LegacyIirNotice />;
    case "chooser":
      return <BlockChooser target={target} />;
    default:
      return null;
  }
}
