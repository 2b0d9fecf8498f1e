import type { ReactNode } from "react";

/** The marked place of a view that a later part of the interface fills. */
export function PlannedPlace(props: { title: string; children: ReactNode; className?: string }) {
  return (
    <section className={`planned-place ${props.className ?? ""}`} aria-label={props.title}>
      <div className="planned-place-box">
        <h3>{props.title}</h3>
        <div className="planned-place-text">{props.children}</div>
      </div>
    </section>
  );
}
