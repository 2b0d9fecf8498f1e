export function LockIcon({ open = false }: { open?: boolean }) {
  return (
    <svg className="icon" width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
      <rect x="2" y="5.5" width="8" height="5.5" rx="1" fill="currentColor" />
      <path d={open ? "M4 5.5V3.5a2 2 0 0 1 4 0" : "M4 5.5V3.5a2 2 0 0 1 4 0v2"} fill="none" stroke="currentColor" strokeWidth="1.3" />
    </svg>
  );
}

export function CollapseIcon() {
  return (
    <svg className="icon" width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
      <path d="M4 2l4 4-4 4" fill="none" stroke="currentColor" strokeWidth="1.5" />
    </svg>
  );
}
