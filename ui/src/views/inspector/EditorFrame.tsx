import type { ReactNode } from "react";
import { Toggle } from "../controls";
import { LockIcon } from "./icons";

/** An editor's header (title, its toggle, the lock display) above a form that a lock disables. */
export function EditorFrame(props: { title: string; locked: boolean; toggle?: ReactNode; children: ReactNode }) {
  return (
    <section className="editor" aria-label={props.title}>
      <header className="editor-header">
        <h3 className="editor-title">{props.title}</h3>
        {props.locked && (
          <span className="editor-locked">
            <LockIcon /> Unlock to edit
          </span>
        )}
        {props.toggle}
      </header>
      <fieldset className="editor-body" disabled={props.locked}>
        {props.children}
      </fieldset>
    </section>
  );
}

export function HeaderToggle(props: { label: string; pressed: boolean; disabled?: boolean; onChange(v: boolean): void }) {
  return <Toggle label={props.label} pressed={props.pressed} disabled={props.disabled} onChange={props.onChange} />;
}
