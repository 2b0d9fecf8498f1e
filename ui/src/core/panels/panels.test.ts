import { describe, expect, it } from "vitest";
import type { ProjectState } from "../project/types";
import {
  bufferSizeOptions,
  chooseCombinedDevice,
  chooseDriver,
  chooseInputSource,
  offersInputSource,
  parseAudioSetup,
  readAudioSetup,
  audioSetupRequest,
} from "./audioSetup";
import { createMeterSmoother, meterDbText, meterFraction, meterTooltip } from "./meters";
import { monitorRows, monitorVolume, muteAllAction, routingConnected, routingPress } from "./monitor";

describe("meter bars", () => {
  it.each([
    [-Infinity, 0],
    [-100, 0],
    [-72, 0],
    [-36, 0.5],
    [0, 1],
    [6, 1],
    [NaN, 0],
  ])("fill %d dB to %d of the bar", (db, share) => {
    expect(meterFraction(db)).toBeCloseTo(share, 12);
  });

  it("writes silence as −∞ dB", () => {
    expect(meterDbText(-Infinity)).toBe("−∞ dB");
    expect(meterDbText(-12.34)).toBe("-12.3 dB");
    expect(meterTooltip({ rmsDb: -20, peakDb: -Infinity })).toBe("RMS -20.0 dB · Peak −∞ dB");
  });
});

describe("meter read-out smoothing over the 250 ms tick", () => {
  it("shows the largest peak and the mean power since the last tick", () => {
    const s = createMeterSmoother();
    s.add({ peakDb: -10, rmsDb: -20 });
    s.add({ peakDb: -3, rmsDb: -10 });
    const shown = s.tick()!;
    expect(shown.peakDb).toBe(-3);
    // Mean of 0.01 and 0.1 in power is 0.055: -12.596 dB.
    expect(shown.rmsDb).toBeCloseTo(-12.596, 3);
  });

  it("restarts from the latest reading and keeps the display within 0.01 dB", () => {
    const s = createMeterSmoother();
    s.add({ peakDb: -6, rmsDb: -12 });
    const first = s.tick();
    // No new reading: the latest value carries over, so the display stands as the same object.
    expect(s.tick()).toBe(first);
    s.add({ peakDb: -6.004, rmsDb: -12 });
    expect(s.tick()).toBe(first);
    s.add({ peakDb: -30, rmsDb: -40 });
    const next = s.tick()!;
    // The carried-over -6 dB peak still counts in this window.
    expect(next.peakDb).toBeCloseTo(-6, 2);
  });

  it("floors the power at 10^-12 for silence", () => {
    const s = createMeterSmoother();
    s.add({ peakDb: -Infinity, rmsDb: -Infinity });
    expect(s.tick()).toEqual({ peakDb: -100, rmsDb: -100 });
  });
});

describe("audio setup", () => {
  it("answers a refused or unreadable device list with a message", async () => {
    const answer = (raw: () => Promise<unknown>) => readAudioSetup(raw);
    expect(await answer(() => Promise.reject(new Error("no such function")))).toEqual({ error: "The audio devices could not be listed: no such function" });
    expect(await answer(() => Promise.reject(undefined))).toEqual({ error: "The audio devices could not be listed." });
    for (const raw of ["{not json", false, null, "42"]) {
      expect(await answer(async () => raw), String(raw)).toEqual({ error: "The audio device list could not be read." });
    }
    expect(await answer(async () => '{"currentType":"ALSA","types":[]}')).toMatchObject({ setup: { currentType: "ALSA" } });
  });
  const setup = parseAudioSetup(
    JSON.stringify({
      currentType: "ALSA",
      inputDeviceName: "Computer Audio",
      outputDeviceName: "Card A",
      sampleRate: 48000,
      bufferSize: 300,
      types: [
        { name: "ALSA", separateInputsAndOutputs: false, computerAudioAvailable: true, inputDevices: ["Card A", "Card B"], inputDeviceChannelCounts: [2, 4], outputDevices: ["Card A", "Card B"], outputDeviceChannelCounts: [8, 4] },
        { name: "JACK", separateInputsAndOutputs: true, computerAudioAvailable: true, inputDevices: ["system in", "Computer Audio"], inputDeviceChannelCounts: [2, 2], outputDevices: ["system out"], outputDeviceChannelCounts: [2] },
      ],
    }),
  )!;

  it("lists a reported 300 among the buffer sizes in ascending order", () => {
    expect(bufferSizeOptions(300).map((o) => o.value)).toEqual([32, 64, 128, 256, 300, 512, 1024]);
    expect(bufferSizeOptions(256).map((o) => o.label)).toEqual(["32 samples", "64 samples", "128 samples", "256 samples", "512 samples", "1024 samples"]);
  });

  it("keeps Computer Audio as the input source when another device is chosen", () => {
    const other = chooseCombinedDevice(setup, "Card B");
    expect([other.outputDeviceName, other.inputDeviceName]).toEqual(["Card B", "Computer Audio"]);
    const device = chooseInputSource(other, "device");
    expect(device.inputDeviceName).toBe("Card B");
    expect(chooseCombinedDevice(device, "Card A").inputDeviceName).toBe("Card A");
    expect(offersInputSource(setup)).toBe(true);
  });

  it("takes a new driver's first devices, inputs separately where it has them", () => {
    const jack = chooseDriver(setup, "JACK");
    expect([jack.inputDeviceName, jack.outputDeviceName, offersInputSource(jack)]).toEqual(["system in", "system out", false]);
    const alsa = chooseDriver(jack, "ALSA");
    expect([alsa.inputDeviceName, alsa.outputDeviceName]).toEqual(["Card A", "Card A"]);
  });

  it("sends exactly the five keys the native side takes", () => {
    expect(JSON.parse(audioSetupRequest(setup))).toEqual({ type: "ALSA", inputDeviceName: "Computer Audio", outputDeviceName: "Card A", sampleRate: 48000, bufferSize: 300 });
  });
});

describe("I/O Monitor and routing", () => {
  const state = {
    inputs: [{ id: "in1", solo: false, mute: false, volumeDb: 0 }, { id: "in2", solo: true, mute: false, volumeDb: -3 }],
    outputs: [{ id: "out1", mute: true, solo: false, volumeDb: 0 }, { id: "out2", mute: true, solo: false, volumeDb: 0 }, { id: "out3", mute: false, solo: false, volumeDb: 0 }],
    canvas: {
      nodes: [
        { id: "b", type: "Input", channelIndex: 1 },
        { id: "a", type: "Input", channelIndex: 0 },
        { id: "c", type: "Input", channelIndex: 1 },
        { id: "x", type: "Output", channelIndex: 1 },
        { id: "y", type: "Output", channelIndex: 0 },
        { id: "z", type: "Output", channelIndex: 7 },
      ],
      connections: [],
      submodules: [],
    },
  } as unknown as ProjectState;

  it("lists channels with a terminal, first node per channel, by channel, marking suppressed rows", () => {
    const inputs = monitorRows(state, "Input");
    expect(inputs.map((r) => [r.label, r.nodeId, r.suppressed])).toEqual([
      ["Input 1", "a", true],
      ["Input 2", "b", false],
    ]);
    expect(monitorRows(state, "Output").map((r) => r.label)).toEqual(["Output 1", "Output 2"]);
  });

  it("offers Unmute All Outputs only when every listed output is muted", () => {
    expect(muteAllAction(monitorRows(state, "Output"))).toEqual({ label: "Unmute All Outputs", mute: false });
    expect(muteAllAction([])).toEqual({ label: "Mute All Outputs", mute: true });
  });

  it.each<[string, number | null, string | null]>([
    ["20", 12, "Limited to \u2212100–12 dB"],
    ["-3,25", -3.3, null],
    ["\u22126 dB", -6, null],
    ["-0,5k", -100, "Limited to \u2212100–12 dB"],
    ["0 dB", null, null],
    ["loud", null, "“loud” is not a number."],
    ["3 Hz", null, "Type a number in dB."],
    ["", null, null],
  ])("a Volume typed as %j is sent as %j, with the note %j", (text, value, note) => {
    expect(monitorVolume(text, 0)).toEqual({ value, note });
  });

  it.each([
    [-1, 0, 0, false],
    [0, 0, -1, true],
    [0, 1, 1, false],
    [-1, "unrouted", -1, true],
    [2, "unrouted", -1, false],
  ] as const)("an output routed to %s, pressed on row %s, goes to %d (that cell connected before: %s)", (current, row, next, connected) => {
    expect(routingPress(current, row)).toBe(next);
    expect(routingConnected(current, row)).toBe(connected);
  });
});
