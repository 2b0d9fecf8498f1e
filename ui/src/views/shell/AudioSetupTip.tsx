import { useLayoutEffect, useState, type CSSProperties, type RefObject } from "react";
import { placeAudioSetupTip, type TipPlacement } from "../../core/shell/audioSetupTip";

/** The tip beside Audio Setup, placed over the empty Canvas so it hides nothing else. */
export function AudioSetupTip(props: { button: RefObject<HTMLElement | null>; onDismiss: () => void; onOpen: () => void }) {
  const [place, setPlace] = useState<TipPlacement | null>(null);

  useLayoutEffect(() => {
    let observed: Element | null = null;
    const update = () => {
      const button = props.button.current;
      if (!button) return;
      const canvas = document.querySelector(".canvas-scroll");
      if (canvas !== observed) {
        if (observed) observer.unobserve(observed);
        if (canvas) observer.observe(canvas);
        observed = canvas;
      }
      const next = placeAudioSetupTip(button.getBoundingClientRect(), canvas?.getBoundingClientRect() ?? null, window.innerWidth);
      setPlace((prev) =>
        prev && prev.left === next.left && prev.top === next.top && prev.width === next.width && prev.arrowX === next.arrowX ? prev : next,
      );
    };
    // The Canvas moves and resizes with the sidebar and the Inspector.
    const observer = new ResizeObserver(update);
    observer.observe(document.documentElement);
    window.addEventListener("resize", update);
    update();
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", update);
    };
  }, [props.button]);

  const style: CSSProperties = place
    ? ({ left: place.left, top: place.top, width: place.width, "--tip-arrow-x": `${place.arrowX ?? 0}px` } as CSSProperties)
    : { visibility: "hidden" };
  return (
    <div
      className={place?.arrowX === null ? "audio-setup-tip no-arrow" : "audio-setup-tip"}
      role="note"
      aria-label="Set up your audio devices"
      style={style}
    >
      <div className="audio-setup-tip-text">
        <strong>Set up your audio devices</strong>
        <span>Choose the input, output, sample rate, and buffer before you begin.</span>
      </div>
      <button className="button primary small" onClick={props.onOpen}>Open Audio Setup</button>
      <button className="button quiet icon small" aria-label="Dismiss" title="Dismiss" onClick={props.onDismiss}>
        <span aria-hidden="true">×</span>
      </button>
    </div>
  );
}
