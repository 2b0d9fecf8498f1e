// The page's side of the bridge: calls go out as "__juce__invoke" events and
// come back as "__juce__complete" carrying the call's id. Without a native
// backend every call is answered by the preview backend.

import type { NativeFunctionArgs, NativeFunctionName } from "./nativeFunctions";

export type Listener = (payload: unknown) => void;

export interface NativeBackend {
  emitEvent(eventId: string, payload: unknown): void;
  addEventListener(eventId: string, fn: Listener): unknown;
  removeEventListener(token: unknown): void;
}

export interface PreviewAnswerer {
  invoke(name: string, params: unknown[]): unknown;
}

export interface BridgeClient {
  readonly hasNativeBackend: boolean;
  invokeNative<N extends NativeFunctionName>(name: N, ...params: NativeFunctionArgs[N]): Promise<unknown>;
  /** Listens to a named event; answers the unsubscribe function. */
  subscribe(eventId: string, fn: Listener): () => void;
}

export function createBridgeClient(backend: NativeBackend | undefined, preview: () => PreviewAnswerer): BridgeClient {
  if (!backend) {
    let answerer: PreviewAnswerer | null = null;
    return {
      hasNativeBackend: false,
      invokeNative(name, ...params) {
        answerer ??= preview();
        try {
          return Promise.resolve(answerer.invoke(name, params));
        } catch (error) {
          return Promise.reject(error);
        }
      },
      subscribe: () => () => {},
    };
  }

  let nextResultId = 1;
  const pending = new Map<number, (value: unknown) => void>();
  let listening = false;
  const listen = () => {
    if (listening) return;
    listening = true;
    backend.addEventListener("__juce__complete", (payload) => {
      const p = payload as { promiseId?: unknown; result?: unknown } | null;
      if (!p || typeof p.promiseId !== "number") return;
      const resolve = pending.get(p.promiseId);
      if (!resolve) return;
      pending.delete(p.promiseId);
      resolve(p.result);
    });
  };

  return {
    hasNativeBackend: true,
    invokeNative(name, ...params) {
      listen();
      const resultId = nextResultId++;
      return new Promise((resolve) => {
        pending.set(resultId, resolve);
        backend.emitEvent("__juce__invoke", { name, params, resultId });
      });
    },
    subscribe(eventId, fn) {
      const token = backend.addEventListener(eventId, fn);
      return () => backend.removeEventListener(token);
    },
  };
}
