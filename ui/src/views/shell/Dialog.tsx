import { useEffect, useId, useRef, type ReactNode } from "react";

export interface DialogButton {
  label: string;
  onPress: () => void;
  tone?: "primary" | "danger" | "default";
  /** Focused when the dialog opens. */
  initial?: boolean;
}

/** A modal dialog: a title, a message and a row of buttons; Escape presses the cancelling one. */
export function Dialog(props: {
  title: string;
  children: ReactNode;
  buttons: DialogButton[];
  onEscape: () => void;
  alert?: boolean;
}) {
  const titleId = useId();
  const messageId = useId();
  const initial = useRef<HTMLButtonElement>(null);
  const { onEscape } = props;
  useEffect(() => {
    initial.current?.focus();
  }, []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        onEscape();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onEscape]);
  return (
    <div className="dialog-backdrop">
      <div
        className="dialog"
        role={props.alert ? "alertdialog" : "dialog"}
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={messageId}
      >
        <h2 id={titleId}>{props.title}</h2>
        <div id={messageId} className="dialog-message">
          {props.children}
        </div>
        <div className="dialog-buttons">
          {props.buttons.map((b) => (
            <button
              key={b.label}
              ref={b.initial ? initial : undefined}
              className={`button ${b.tone && b.tone !== "default" ? b.tone : ""}`}
              onClick={b.onPress}
            >
              {b.label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
