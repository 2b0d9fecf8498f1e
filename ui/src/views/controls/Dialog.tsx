import { useEffect, useId, useRef, type ReactNode, type RefObject } from "react";
import { openOverlays } from "../../core/controls/openOverlays";
import "../../styles/controls.css";

export interface DialogProps {
  /** The heading, which also names the dialog: "Unsaved changes", "Corvana". */
  title: string;
  /** role="alertdialog" for errors and confirmations that need an answer. */
  alert?: boolean;
  /** Escape. The parent closes the dialog by no longer rendering it. */
  onCancel(): void;
  /** The message or form. */
  children?: ReactNode;
  /** The buttons, in reading order; they sit at the bottom right. */
  actions: ReactNode;
  /** Focused on open; otherwise the first focusable element is. */
  initialFocusRef?: RefObject<HTMLElement | null>;
  className?: string;
}

/**
 * A modal dialog: the rest of the window is inert while it shows, focus stays
 * inside and returns to where it was when it goes.
 */
export function Dialog({ title, alert, onCancel, children, actions, initialFocusRef, className }: DialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const titleId = useId();
  const bodyId = useId();
  const onCancelRef = useRef(onCancel);
  onCancelRef.current = onCancel;
  useEffect(() => openOverlays.opened(() => onCancelRef.current()), []);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const returnFocus = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (!dialog.open) dialog.showModal();
    initialFocusRef?.current?.focus();
    const onCancelEvent = (e: Event) => {
      e.preventDefault();
      onCancelRef.current();
    };
    // The browser may close a dialog itself (repeated Escape); the parent must hear of it.
    const onClose = () => onCancelRef.current();
    dialog.addEventListener("cancel", onCancelEvent);
    dialog.addEventListener("close", onClose);
    return () => {
      dialog.removeEventListener("cancel", onCancelEvent);
      dialog.removeEventListener("close", onClose);
      if (returnFocus?.isConnected) returnFocus.focus({ preventScroll: true });
    };
  }, [initialFocusRef]);

  return (
    <dialog
      ref={ref}
      role={alert ? "alertdialog" : undefined}
      aria-labelledby={titleId}
      aria-describedby={children ? bodyId : undefined}
      className={className ? `dialog ${className}` : "dialog"}
    >
      <h2 id={titleId} className="dialog-title">
        {title}
      </h2>
      {children && (
        <div id={bodyId} className="dialog-body">
          {children}
        </div>
      )}
      <div className="dialog-actions">{actions}</div>
    </dialog>
  );
}

export interface ConfirmDialogProps {
  title: string;
  message: ReactNode;
  /** The confirm button's text: "Run", "Quit Anyway". */
  confirmLabel: string;
  /** Called on the confirm button; the parent closes the dialog before it acts. */
  onConfirm(): void;
  /** "Cancel" and Escape. */
  onCancel(): void;
  /** A red confirm button, for actions that cannot be taken back; Cancel then has the focus. */
  danger?: boolean;
  cancelLabel?: string;
}

/** A question with "Cancel" and one confirm button. */
export function ConfirmDialog({ title, message, confirmLabel, onConfirm, onCancel, danger, cancelLabel = "Cancel" }: ConfirmDialogProps) {
  const cancelRef = useRef<HTMLButtonElement>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);
  return (
    <Dialog
      title={title}
      alert
      onCancel={onCancel}
      initialFocusRef={danger ? cancelRef : confirmRef}
      className={danger ? "danger" : undefined}
      actions={
        <>
          <button ref={cancelRef} type="button" className="button" onClick={onCancel}>
            {cancelLabel}
          </button>
          <button ref={confirmRef} type="button" className={danger ? "button danger" : "button primary"} onClick={onConfirm}>
            {confirmLabel}
          </button>
        </>
      }
    >
      <p>{message}</p>
    </Dialog>
  );
}

export interface MessageDialogProps {
  /** "Corvana" for errors. */
  title: string;
  message: ReactNode;
  /** "OK" and Escape. */
  onClose(): void;
  buttonLabel?: string;
}

/** A message with one button, announced as an alert: the error dialog. */
export function MessageDialog({ title, message, onClose, buttonLabel = "OK" }: MessageDialogProps) {
  const okRef = useRef<HTMLButtonElement>(null);
  return (
    <Dialog
      title={title}
      alert
      onCancel={onClose}
      initialFocusRef={okRef}
      actions={
        <button ref={okRef} type="button" className="button primary" onClick={onClose}>
          {buttonLabel}
        </button>
      }
    >
      <p className="dialog-message">{message}</p>
    </Dialog>
  );
}
