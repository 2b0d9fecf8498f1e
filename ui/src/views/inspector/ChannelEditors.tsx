import { channelLabel } from "../../core/format/channelLabels";
import type { EditorTarget } from "../../core/inspector/editorTarget";
import { sharedPhysicalOutputNote } from "../../core/inspector/sharedOutputs";
import type { InputState, OutputState } from "../../core/project/types";
import { Fader, NumberField, ReadoutField, SelectField, type SelectOption } from "../controls";
import { LargeMeter } from "../panels/Meter";
import { useSession } from "../shell/services";
import { useEditing } from "./useEditing";

/** The device channel select: every channel, plus a disabled first entry for a value outside the device. */
function channelOptions(kind: "Input" | "Output", current: number, names: readonly string[]) {
  const options: SelectOption[] = names.map((_, i) => ({ value: String(i + 1), label: channelLabel(kind, i + 1, names) }));
  if (current < 1 || current > names.length) {
    const label = names.length === 0 ? `No ${kind.toLowerCase()} channels available` : `${kind} ${current} · Unavailable on this device`;
    options.unshift({ value: String(current), label, disabled: true });
  }
  return options;
}

export function ChannelEditor({ target }: { target: EditorTarget }) {
  const { state } = useSession();
  const { set, field } = useEditing(target.locked);
  const input = target.editor === "input";
  const kind = input ? "Input" : "Output";
  const channel = (input ? state.inputs : state.outputs)[target.channelIndex] as InputState | OutputState;
  const names = (input ? state.inputChannelNames : state.outputChannelNames) ?? [];
  const device = input ? state.inputDeviceName : state.outputDeviceName ?? state.deviceName;
  const base = target.basePath;
  const physical = Math.round(Number(channel.physicalChannel) || 1);
  const outside = physical < 1 || physical > names.length;
  const volume = Number(channel.volumeDb) || 0;
  const shared = input ? null : sharedPhysicalOutputNote(state.outputs, target.channelIndex);
  return (
    <>
      <ReadoutField
        label={input ? "Input Device" : "Output Device"}
        value={device ? `${device} (${names.length}ch)` : input ? "No input device" : "No output device"}
      />
      <SelectField
        label={input ? "Input Channel" : "Physical Output"}
        value={String(physical)}
        options={channelOptions(kind, physical, names)}
        disabled={names.length === 0 || (!input && state.running)}
        onChange={(v) => set(`${base}.physicalChannel`, Number(v))}
      />
      <NumberField label="Volume" value={volume} min={-100} max={12} step={0.1} precision={1} unit="dB" {...field(`${base}.volumeDb`)} />
      <Fader label="Volume" valueDb={volume} minDb={-100} maxDb={12} disabled={target.locked} onChange={(v, id) => set(`${base}.volumeDb`, v, id)} />
      <LargeMeter type={kind} index={target.channelIndex} />
      {!input && state.running && <p className="editor-note">Stop DSP to change the physical output.</p>}
      {shared && <p className="editor-note warning">{shared}</p>}
      {outside && names.length > 0 && (
        <p className="editor-note warning">
          {input ? "Input channel " : "Physical output "}
          {physical} is unavailable on this device.
        </p>
      )}
    </>
  );
}
