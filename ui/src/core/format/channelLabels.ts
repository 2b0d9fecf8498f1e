// How a device channel is named in editors, on Canvas terminals and in the
// routing matrix.

export type ChannelKind = "Input" | "Output";

/** Channel number `n` (from 1) among the device's channel names. */
export function channelLabel(kind: ChannelKind, n: number, names: readonly string[]): string {
  if (!Number.isInteger(n) || n < 1 || n > names.length) {
    return names.length === 0 ? `No ${kind.toLowerCase()} channels` : `${kind} ${n} · Unavailable`;
  }
  const name = String(names[n - 1] ?? "").trim();
  const plain = `${kind} ${n}`;
  const lower = name.toLowerCase();
  if (name === "" || name === String(n) || lower === plain.toLowerCase() || lower === `${kind}${n}`.toLowerCase()) {
    return plain;
  }
  return `${n} · ${name}`;
}
