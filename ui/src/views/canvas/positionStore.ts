// Positions of items moved locally (while dragging and until the snapshot
// catches up). Items and wires read only their own entries, so a drag
// redraws the dragged item and the wires that touch it, nothing else.
import { useSyncExternalStore } from "react";
import type { Point } from "../../core/canvas/geometry";

export interface PositionStore {
  get(id: string): Point | undefined;
  set(id: string, p: Point): void;
  remove(id: string): void;
  /** Drops every entry except `keep`. */
  clear(keep?: string | null): void;
  dragging(): string | null;
  setDragging(id: string | null): void;
  version(): number;
  subscribe(listener: () => void): () => void;
}

export function createPositionStore(): PositionStore {
  let positions = new Map<string, Point>();
  let draggingId: string | null = null;
  let version = 0;
  const listeners = new Set<() => void>();
  const emit = () => {
    version += 1;
    for (const l of [...listeners]) l();
  };
  return {
    get: (id) => positions.get(id),
    set(id, p) {
      positions.set(id, p);
      emit();
    },
    remove(id) {
      if (positions.delete(id)) emit();
    },
    clear(keep) {
      if (positions.size === 0 || (positions.size === 1 && keep && positions.has(keep))) return;
      const kept = keep ? positions.get(keep) : undefined;
      positions = new Map();
      if (keep && kept) positions.set(keep, kept);
      emit();
    },
    dragging: () => draggingId,
    setDragging(id) {
      if (id === draggingId) return;
      draggingId = id;
      emit();
    },
    version: () => version,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export function usePosition(store: PositionStore, id: string): Point | undefined {
  return useSyncExternalStore(store.subscribe, () => store.get(id));
}

export function useDragging(store: PositionStore, id: string): boolean {
  return useSyncExternalStore(store.subscribe, () => store.dragging() === id);
}

export function usePositionsVersion(store: PositionStore): number {
  return useSyncExternalStore(store.subscribe, store.version);
}
