// Every open menu, popover and dialog of a window, so that a confirmation from
// the native side can close them all before it asks.

export interface OpenOverlays {
  /** Registers the close function of an overlay while it is open; answers its removal. */
  opened(close: () => void): () => void;
  /** Closes every open overlay, the newest first. */
  closeAll(): void;
  count(): number;
}

export function createOpenOverlays(): OpenOverlays {
  const open: (() => void)[] = [];
  return {
    opened(close) {
      open.push(close);
      return () => {
        const i = open.indexOf(close);
        if (i >= 0) open.splice(i, 1);
      };
    },
    closeAll() {
      // Closing one may close another (a menu inside a dialog): each runs once.
      for (const close of open.splice(0).reverse()) close();
    },
    count: () => open.length,
  };
}

/** The overlays of this window. */
export const openOverlays = createOpenOverlays();
