import { describe, expect, it } from "vitest";
import { createBridgeClient, type Listener, type NativeBackend } from "./client";

function fakeBackend() {
  const listeners = new Map<string, Map<number, Listener>>();
  const sent: { eventId: string; payload: any }[] = []; // eslint-disable-line @typescript-eslint/no-explicit-any
  let token = 0;
  const backend: NativeBackend = {
    emitEvent: (eventId, payload) => void sent.push({ eventId, payload }),
    addEventListener(eventId, fn) {
      if (!listeners.has(eventId)) listeners.set(eventId, new Map());
      listeners.get(eventId)!.set(++token, fn);
      return [eventId, token];
    },
    removeEventListener(t) {
      const [eventId, id] = t as [string, number];
      listeners.get(eventId)?.delete(id);
    },
  };
  const fire = (eventId: string, payload: unknown) => listeners.get(eventId)?.forEach((fn) => fn(payload));
  return { backend, sent, fire, count: (eventId: string) => listeners.get(eventId)?.size ?? 0 };
}

describe("bridge client", () => {
  it("numbers calls from 1 and resolves each by its promise id, in any order", async () => {
    const f = fakeBackend();
    const client = createBridgeClient(f.backend, () => ({ invoke: () => "preview" }));
    const a = client.invokeNative("getState");
    const b = client.invokeNative("setParameter", "masterVolumeDb", -3);
    expect(f.sent).toEqual([
      { eventId: "__juce__invoke", payload: { name: "getState", params: [], resultId: 1 } },
      { eventId: "__juce__invoke", payload: { name: "setParameter", params: ["masterVolumeDb", -3], resultId: 2 } },
    ]);
    expect(f.count("__juce__complete")).toBe(1);
    f.fire("__juce__complete", { promiseId: 2, result: 17 });
    f.fire("__juce__complete", { promiseId: 2, result: 99 });
    f.fire("__juce__complete", { promiseId: 1, result: "{}" });
    expect(await Promise.all([a, b])).toEqual(["{}", 17]);
  });

  it("subscribes to named events and unsubscribes", () => {
    const f = fakeBackend();
    const client = createBridgeClient(f.backend, () => ({ invoke: () => null }));
    const seen: unknown[] = [];
    const off = client.subscribe("nativeError", (p) => seen.push(p));
    f.fire("nativeError", "Stop DSP before creating a new project.");
    off();
    f.fire("nativeError", "later");
    expect(seen).toEqual(["Stop DSP before creating a new project."]);
  });

  it("answers from the preview without a backend, and its subscriptions do nothing", async () => {
    const client = createBridgeClient(undefined, () => ({ invoke: (name, params) => `${name}:${params.length}` }));
    expect(client.hasNativeBackend).toBe(false);
    expect(await client.invokeNative("setWorkspaceState", "modulesWidth", 2)).toBe("setWorkspaceState:2");
    expect(typeof client.subscribe("telemetryChanged", () => {})).toBe("function");
  });
});
