import { createContext, useContext, type ReactNode } from "react";
import { Toggle } from "../controls";
import { LockIcon } from "./icons";

/** True where an editor is the whole window: its title is then the page's main heading. */
export const EditorIsWindow = createContext(false);

/** The editor's title: the window's heading in its own window, under the Inspector's otherwise. */
export function EditorTitle({ children }: { children: ReactNode }) {
  const Heading = useContext(EditorIsWindow) ? "h1" : "h3";
  return <Heading className="editor-title">{children}</Heading>;
}

/** An editor's header (title, its toggle, the lock display) above a form that a lock disables. */
export function EditorFrame(props: { title: string; locked: boolean; toggle?: ReactNode; children: ReactNode }) {
  return (
    <section className="editor" aria-label={props.title}>
      <header className="editor-header">
        <EditorTitle>{props.title}</EditorTitle>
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
