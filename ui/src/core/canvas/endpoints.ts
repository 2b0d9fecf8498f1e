// Subsystem port endpoints as connections write them:
// "@subsystem/" + Subsystem id + "/input/" or "/output/" + port id.

export type PortSide = "input" | "output";

const PREFIX = "@subsystem/";

export function portEndpoint(subsystemId: string, side: PortSide, portId: string): string {
  return `${PREFIX}${subsystemId}/${side}/${portId}`;
}

export interface ParsedEndpoint {
  subsystemId: string;
  side: PortSide;
  portId: string;
}

/** null for a plain node id. */
export function parseEndpoint(endpoint: string): ParsedEndpoint | null {
  if (!endpoint.startsWith(PREFIX)) return null;
  const rest = endpoint.slice(PREFIX.length);
  const i = rest.indexOf("/input/");
  const o = rest.indexOf("/output/");
  const useInput = i >= 0 && (o < 0 || i < o);
  const at = useInput ? i : o;
  if (at <= 0) return null;
  const side: PortSide = useInput ? "input" : "output";
  return { subsystemId: rest.slice(0, at), side, portId: rest.slice(at + side.length + 2) };
}

export const MATH_KINDS: ReadonlySet<string> = new Set(["Add", "Subtract", "Multiply", "Divide"]);

export function isMathKind(kind: string | undefined): boolean {
  return kind !== undefined && MATH_KINDS.has(kind);
}
