// Small line icons drawn on a 16 px grid in the current text colour.
const common = { width: 16, height: 16, viewBox: "0 0 16 16", fill: "none", stroke: "currentColor", strokeWidth: 1.5, strokeLinecap: "round", strokeLinejoin: "round", "aria-hidden": true } as const;

export const ChevronDown = () => <svg {...common}><path d="M4.5 6.5 8 10l3.5-3.5" /></svg>;
export const Play = () => <svg {...common} fill="currentColor" stroke="none"><path d="M5 3.5v9l7-4.5z" /></svg>;
export const Stop = () => <svg {...common} fill="currentColor" stroke="none"><rect x="4" y="4" width="8" height="8" rx="1" /></svg>;
export const NewFile = () => <svg {...common}><path d="M4 2.5h5l3 3v8H4z" /><path d="M9 2.5v3h3" /></svg>;
export const Folder = () => <svg {...common}><path d="M2.5 4.5h4l1.5 1.5h5.5v6.5h-11z" /></svg>;
export const Disk = () => <svg {...common}><path d="M3 2.5h8l2 2v9H3z" /><path d="M5.5 2.5v3h5v-3M5.5 13.5v-4h5v4" /></svg>;
export const Speaker = () => <svg {...common}><path d="M2.5 6h2.5l3.5-3v10L5 10H2.5z" /><path d="M11 5.5a3.5 3.5 0 0 1 0 5M12.8 3.8a6 6 0 0 1 0 8.4" /></svg>;
export const Gauge = () => <svg {...common}><path d="M2.5 11a5.5 5.5 0 1 1 11 0" /><path d="M8 11l2.5-3.5" /></svg>;
export const Sliders = () => <svg {...common}><path d="M3 4h10M3 8h10M3 12h10" /><circle cx="6" cy="4" r="1.3" fill="currentColor" /><circle cx="10" cy="8" r="1.3" fill="currentColor" /><circle cx="5" cy="12" r="1.3" fill="currentColor" /></svg>;
export const Gear = () => <svg {...common}><circle cx="8" cy="8" r="2.2" /><path d="M8 1.8v1.8M8 12.4v1.8M1.8 8h1.8M12.4 8h1.8M3.6 3.6l1.3 1.3M11.1 11.1l1.3 1.3M3.6 12.4l1.3-1.3M11.1 4.9l1.3-1.3" /></svg>;
export const Blocks = () => <svg {...common}><rect x="2.5" y="2.5" width="4.5" height="4.5" rx="1" /><rect x="9" y="2.5" width="4.5" height="4.5" rx="1" /><rect x="2.5" y="9" width="4.5" height="4.5" rx="1" /><rect x="9" y="9" width="4.5" height="4.5" rx="1" /></svg>;
export const Tree = () => <svg {...common}><rect x="2" y="2.5" width="5" height="3" rx="0.8" /><path d="M4.5 5.5v6.5h3M4.5 8.5h3" /><rect x="8" y="7" width="5.5" height="3" rx="0.8" /><rect x="8" y="10.5" width="5.5" height="3" rx="0.8" /></svg>;
export const Meters = () => <svg {...common}><path d="M4 13.5V6M8 13.5V2.5M12 13.5V8.5" strokeWidth="2.2" /></svg>;
export const Chart = () => <svg {...common}><path d="M2.5 13.5h11M2.5 2.5v11" /><path d="M4 10c2-5 4-5 5.5-2s2.5 1 3.5-3" /></svg>;
export const CollapseLeft = () => <svg {...common}><path d="M9.5 4.5 6 8l3.5 3.5" /><path d="M2.5 2.5v11" /></svg>;
export const Close = () => <svg {...common}><path d="M4.5 4.5l7 7M11.5 4.5l-7 7" /></svg>;
export const PanelRight = () => <svg {...common}><rect x="2.5" y="2.5" width="11" height="11" rx="1.5" /><path d="M10 2.5v11" /></svg>;
