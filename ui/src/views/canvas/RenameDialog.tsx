import { useId, useRef, useState } from "react";
import { Dialog } from "../controls";
import { useSession } from "../shell/services";
import type { CanvasActions } from "./canvasActions";
import { editorStore } from "./canvasEditor";

export function RenameDialog({ id, actions }: { id: string; actions: CanvasActions }) {
  const { state } = useSession();
  const current = state.canvas?.submodules.find((s) => s.id === id)?.name ?? "";
  const [name, setName] = useState(current);
  const inputRef = useRef<HTMLInputElement>(null);
  const fieldId = useId();
  const close = () => editorStore.set({ renameId: null });
  const trimmed = name.trim();
  const confirm = () => {
    if (trimmed) void actions.rename(id, trimmed);
  };
  return (
    <Dialog
      title="Rename Subsystem"
      onCancel={close}
      initialFocusRef={inputRef}
      actions={
        <>
          <button type="button" className="button" onClick={close}>Cancel</button>
          <button type="button" className="button primary" disabled={!trimmed} onClick={confirm}>Rename</button>
        </>
      }
    >
      <p>Use a name that describes the processing inside this Subsystem.</p>
      <div className="field-row subsystem-rename-field">
        <label className="field-label" htmlFor={fieldId}>Name</label>
        <input
          ref={inputRef}
          id={fieldId}
          className="text-input"
          type="text"
          maxLength={64}
          autoComplete="off"
          spellCheck={false}
          value={name}
          onChange={(e) => setName(e.target.value)}
          onFocus={(e) => e.target.select()}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              confirm();
            }
          }}
        />
      </div>
    </Dialog>
  );
}
