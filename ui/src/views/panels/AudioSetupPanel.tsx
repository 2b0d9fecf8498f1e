import { useEffect, useState } from "react";
import {
  SAMPLE_RATES,
  audioSetupRequest,
  bufferSizeOptions,
  canApply,
  chooseCombinedDevice,
  chooseDriver,
  chooseInputSource,
  combinedDeviceLabel,
  deviceLabel,
  inputSourceOf,
  offersInputSource,
  readAudioSetup,
  typeOf,
  type AudioSetup,
  type InputSource,
} from "../../core/panels/audioSetup";
import { SelectField } from "../controls";
import { useServices } from "../shell/services";
import "../../styles/panels.css";

/** Driver, devices, sample rate and buffer size, applied together. */
export function AudioSetupPanel() {
  const { bridge, session } = useServices();
  const [applied, setApplied] = useState<AudioSetup | null>(null);
  const [edited, setEdited] = useState<AudioSetup | null>(null);
  const [pending, setPending] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const load = async () => {
    const answer = await readAudioSetup(() => bridge.invokeNative("getAudioSetup"));
    if ("error" in answer) {
      setFailure(answer.error);
      return;
    }
    setFailure(null);
    setApplied(answer.setup);
    setEdited(answer.setup);
  };
  useEffect(() => {
    void load();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [bridge]);

  if (failure && !edited) {
    return (
      <div className="panel-failure" role="alert">
        <p>{failure}</p>
        <button
          type="button"
          className="button"
          onClick={() => {
            setFailure(null);
            void load();
          }}
        >
          Try Again
        </button>
      </div>
    );
  }
  if (!edited) return <p className="panel-loading">Loading…</p>;
  const type = typeOf(edited);
  const separate = type?.separateInputsAndOutputs ?? true;
  const devices = (names: string[], counts: number[]) => names.map((n, i) => ({ value: n, label: deviceLabel(n, counts[i] ?? 0) }));
  const withCurrent = (options: { value: string; label: string }[], current: string) =>
    current && !options.some((o) => o.value === current) ? [{ value: current, label: current }, ...options] : options;

  return (
    <div className="audio-setup">
      <div className="field-list">
        <SelectField
          label="Driver"
          value={edited.currentType}
          options={withCurrent(edited.types.map((t) => ({ value: t.name, label: t.name })), edited.currentType)}
          onChange={(v) => setEdited(chooseDriver(edited, v))}
        />
        {type && separate && (
          <>
            <SelectField
              label="Input device"
              value={edited.inputDeviceName}
              options={withCurrent(devices(type.inputDevices, type.inputDeviceChannelCounts), edited.inputDeviceName)}
              onChange={(v) => setEdited({ ...edited, inputDeviceName: v })}
            />
            <SelectField
              label="Output device"
              value={edited.outputDeviceName}
              options={withCurrent(devices(type.outputDevices, type.outputDeviceChannelCounts), edited.outputDeviceName)}
              onChange={(v) => setEdited({ ...edited, outputDeviceName: v })}
            />
          </>
        )}
        {type && !separate && (
          <SelectField
            label="Audio device"
            value={edited.outputDeviceName}
            options={withCurrent(
              [...new Set([...type.outputDevices, ...type.inputDevices.filter((d) => d !== "Computer Audio")])].map((n) => ({ value: n, label: combinedDeviceLabel(type, n) })),
              edited.outputDeviceName,
            )}
            onChange={(v) => setEdited(chooseCombinedDevice(edited, v))}
          />
        )}
        {offersInputSource(edited) && (
          <SelectField
            label="Input source"
            value={inputSourceOf(edited)}
            options={[
              { value: "device", label: "Audio device inputs" },
              { value: "computer", label: "Computer Audio (2ch)" },
            ]}
            onChange={(v) => setEdited(chooseInputSource(edited, v as InputSource))}
          />
        )}
        <SelectField
          label="Sample rate"
          value={String(edited.sampleRate)}
          options={withCurrent(SAMPLE_RATES.map((r) => ({ value: String(r.value), label: r.label })), String(edited.sampleRate))}
          onChange={(v) => setEdited({ ...edited, sampleRate: Number(v) })}
        />
        <SelectField
          label="Buffer size"
          value={String(edited.bufferSize)}
          options={bufferSizeOptions(applied?.bufferSize ?? edited.bufferSize).map((o) => ({ value: String(o.value), label: o.label }))}
          onChange={(v) => setEdited({ ...edited, bufferSize: Number(v) })}
        />
      </div>
      <footer className="panel-footer">
        <span className="panel-footnote">Up to 16 inputs · 16 outputs</span>
        <button
          type="button"
          className="button primary"
          disabled={pending || !canApply(edited)}
          onClick={async () => {
            setPending(true);
            try {
              const ok = await bridge.invokeNative("setAudioSetup", audioSetupRequest(edited));
              if (ok === true) {
                await load();
                await session.refresh();
              }
            } finally {
              setPending(false);
            }
          }}
        >
          {pending ? "Applying…" : "Apply"}
        </button>
      </footer>
    </div>
  );
}
