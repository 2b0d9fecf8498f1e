import { describe, expect, it } from "vitest";
import { createAcousticStore } from "./acousticStore";

const flush = () => new Promise<void>((r) => setTimeout(r, 0));

describe("acoustic answers per curve", () => {
  it("asks once per change of inputs, one call in flight, the newest inputs last, the old answer shown meanwhile", async () => {
    const calls: { text: string; resolve(v: unknown): void }[] = [];
    const store = createAcousticStore((_name, text) => new Promise((resolve) => calls.push({ text, resolve })));
    const a = [1];
    const b = [2];
    const c = [3];
    const ask = (inputs: number[]) => store.ensure("sum", { inputs: [inputs], request: () => ({ n: inputs[0] }), read: (v) => v });
    ask(a);
    ask(a);
    expect(calls.map((x) => x.text)).toEqual(['{"n":1}']);
    ask(b);
    ask(c);
    expect(calls).toHaveLength(1);
    expect(store.settled("sum", [c])).toBe(false);
    calls[0].resolve("one");
    await flush();
    expect(store.get("sum")).toBe("one");
    expect(calls.map((x) => x.text)).toEqual(['{"n":1}', '{"n":3}']);
    ask(c);
    calls[1].resolve("three");
    await flush();
    expect(store.get("sum")).toBe("three");
    expect(calls).toHaveLength(2);
    expect(store.settled("sum", [c])).toBe(true);
    expect(store.settled("sum", [a])).toBe(false);
  });

  it("reads a failed call as no answer", async () => {
    const store = createAcousticStore(() => Promise.reject(new Error("no native side")));
    store.ensure("x", { inputs: [1], request: () => ({}), read: (v) => (v === null ? "none" : "some") });
    await flush();
    expect(store.get("x")).toBe("none");
  });
});
