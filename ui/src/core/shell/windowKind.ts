// Which view a window shows, from the "module" query parameter of its address.

export type WindowKind =
  | { kind: "main" }
  | { kind: "help"; pageId: string }
  | { kind: "analyzer-graph"; analysisId: string }
  | { kind: "workspace-inspector" }
  | { kind: "workspace-io-monitor" }
  | { kind: "audio-setup" }
  | { kind: "routing" }
  | { kind: "system-settings" }
  | { kind: "module"; moduleId: string };

/** The first value of a query parameter, decoded as a browser does. */
export function queryParameter(search: string, name: string): string | null {
  for (const part of search.replace(/^\?/, "").split("&")) {
    const eq = part.indexOf("=");
    const key = eq < 0 ? part : part.slice(0, eq);
    if (decode(key) !== name) continue;
    return eq < 0 ? "" : decode(part.slice(eq + 1));
  }
  return null;
}

function decode(text: string): string {
  try {
    return decodeURIComponent(text.replace(/\+/g, " "));
  } catch {
    return text;
  }
}

export function windowKindFromQuery(search: string): WindowKind {
  const module = queryParameter(search, "module") ?? "";
  if (module === "") return { kind: "main" };
  if (module.startsWith("help")) {
    const pageId = module.startsWith("help:") ? module.slice(5) : "";
    return { kind: "help", pageId: pageId || "overview" };
  }
  if (module.startsWith("analyzer-graph:")) return { kind: "analyzer-graph", analysisId: module.slice("analyzer-graph:".length) };
  switch (module) {
    case "workspace-inspector":
    case "workspace-io-monitor":
    case "audio-setup":
    case "routing":
    case "system-settings":
      return { kind: module };
    default:
      return { kind: "module", moduleId: module };
  }
}
