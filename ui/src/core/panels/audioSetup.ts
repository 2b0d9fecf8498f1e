// The Audio Setup panel's rules: what the driver, device, rate and buffer
// selects offer, and how a choice changes the edited setup.

export interface AudioDriverType {
  name: string;
  separateInputsAndOutputs: boolean;
  computerAudioAvailable: boolean;
  inputDevices: string[];
  inputDeviceChannelCounts: number[];
  outputDevices: string[];
  outputDeviceChannelCounts: number[];
}

export interface AudioSetup {
  currentType: string;
  inputDeviceName: string;
  outputDeviceName: string;
  sampleRate: number;
  bufferSize: number;
  types: AudioDriverType[];
}

export const COMPUTER_AUDIO = "Computer Audio";

const strings = (v: unknown) => (Array.isArray(v) ? v.map((x) => String(x ?? "")) : []);
const counts = (v: unknown) => (Array.isArray(v) ? v.map((x) => Math.max(0, Math.trunc(Number(x)) || 0)) : []);

/** The getAudioSetup answer (text or object), read defensively. */
export function parseAudioSetup(raw: unknown): AudioSetup | null {
  let v: Record<string, unknown>;
  try {
    v = typeof raw === "string" ? JSON.parse(raw) : (raw as Record<string, unknown>);
  } catch {
    return null;
  }
  if (!v || typeof v !== "object") return null;
  const types = (Array.isArray(v.types) ? v.types : []).map((t: Record<string, unknown>) => ({
    name: String(t?.name ?? ""),
    separateInputsAndOutputs: Boolean(t?.separateInputsAndOutputs),
    computerAudioAvailable: Boolean(t?.computerAudioAvailable),
    inputDevices: strings(t?.inputDevices),
    inputDeviceChannelCounts: counts(t?.inputDeviceChannelCounts),
    outputDevices: strings(t?.outputDevices),
    outputDeviceChannelCounts: counts(t?.outputDeviceChannelCounts),
  }));
  return {
    currentType: String(v.currentType ?? ""),
    inputDeviceName: String(v.inputDeviceName ?? ""),
    outputDeviceName: String(v.outputDeviceName ?? ""),
    sampleRate: Number(v.sampleRate) || 48000,
    bufferSize: Math.trunc(Number(v.bufferSize)) || 256,
    types,
  };
}

/** The first answer of getAudioSetup, or the message the panel shows instead of waiting on. */
export type AudioSetupAnswer = { setup: AudioSetup } | { error: string };

export async function readAudioSetup(ask: () => Promise<unknown>): Promise<AudioSetupAnswer> {
  let raw: unknown;
  try {
    raw = await ask();
  } catch (e) {
    const reason = e instanceof Error ? e.message : typeof e === "string" ? e : "";
    return { error: `The audio devices could not be listed${reason ? `: ${reason}` : "."}` };
  }
  const setup = parseAudioSetup(raw);
  return setup ? { setup } : { error: "The audio device list could not be read." };
}

export const typeOf = (s: AudioSetup) => s.types.find((t) => t.name === s.currentType) ?? null;

export const SAMPLE_RATES = [
  { value: 44100, label: "44.1 kHz" },
  { value: 48000, label: "48 kHz" },
  { value: 96000, label: "96 kHz" },
];

const BUFFER_SIZES = [32, 64, 128, 256, 512, 1024];

/** The buffer sizes offered, with the current size when it is another value, ascending. */
export function bufferSizeOptions(current: number): { value: number; label: string }[] {
  const sizes = BUFFER_SIZES.includes(current) || !(current > 0) ? BUFFER_SIZES : [...BUFFER_SIZES, current];
  return [...sizes].sort((a, b) => a - b).map((value) => ({ value, label: `${value} samples` }));
}

/** "Name (8ch)". */
export const deviceLabel = (name: string, channels: number) => `${name} (${channels}ch)`;

/** "Name (2ch in / 8ch out)" for drivers with one device for both directions. */
export function combinedDeviceLabel(type: AudioDriverType, name: string): string {
  const i = type.inputDevices.indexOf(name);
  const o = type.outputDevices.indexOf(name);
  const ins = i >= 0 ? type.inputDeviceChannelCounts[i] ?? 0 : 0;
  const outs = o >= 0 ? type.outputDeviceChannelCounts[o] ?? 0 : 0;
  return `${name} (${ins}ch in / ${outs}ch out)`;
}

/** Choosing another driver: its first output device, and its first input device when inputs are separate. */
export function chooseDriver(s: AudioSetup, name: string): AudioSetup {
  const type = s.types.find((t) => t.name === name);
  if (!type) return s;
  const output = type.outputDevices[0] ?? "";
  const input = type.separateInputsAndOutputs ? type.inputDevices[0] ?? "" : output;
  return { ...s, currentType: name, outputDeviceName: output, inputDeviceName: input };
}

/** The one device of a driver without separate inputs: the input follows unless it is Computer Audio. */
export function chooseCombinedDevice(s: AudioSetup, name: string): AudioSetup {
  return { ...s, outputDeviceName: name, inputDeviceName: s.inputDeviceName === COMPUTER_AUDIO ? COMPUTER_AUDIO : name };
}

export type InputSource = "device" | "computer";

export const inputSourceOf = (s: AudioSetup): InputSource => (s.inputDeviceName === COMPUTER_AUDIO ? "computer" : "device");

export function chooseInputSource(s: AudioSetup, source: InputSource): AudioSetup {
  return { ...s, inputDeviceName: source === "computer" ? COMPUTER_AUDIO : s.outputDeviceName };
}

/** Whether "Input source" is offered: a driver without separate inputs that reports Computer Audio. */
export function offersInputSource(s: AudioSetup): boolean {
  const t = typeOf(s);
  return Boolean(t && !t.separateInputsAndOutputs && t.computerAudioAvailable);
}

export const canApply = (s: AudioSetup) => s.inputDeviceName.trim() !== "" && s.outputDeviceName.trim() !== "";

/** The JSON text setAudioSetup takes. */
export function audioSetupRequest(s: AudioSetup): string {
  return JSON.stringify({
    type: s.currentType,
    inputDeviceName: s.inputDeviceName,
    outputDeviceName: s.outputDeviceName,
    sampleRate: s.sampleRate,
    bufferSize: s.bufferSize,
  });
}
