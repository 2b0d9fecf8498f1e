// Outputs on the same physical output sum into one amplifier channel: the
// Output editor names the others, so a way on another way's driver is seen.
import type { OutputState } from "../project/types";

const physicalOf = (output: Pick<OutputState, "physicalChannel">) => Math.round(Number(output.physicalChannel) || 1);

/** "Also used by Output 1, Output 3" for output `index`, or null when its physical output is its own. */
export function sharedPhysicalOutputNote(outputs: readonly Pick<OutputState, "physicalChannel">[], index: number): string | null {
  const own = outputs[index];
  if (!own) return null;
  const others = outputs.flatMap((output, i) => (i !== index && physicalOf(output) === physicalOf(own) ? [`Output ${i + 1}`] : []));
  return others.length > 0 ? `Also used by ${others.join(", ")}` : null;
}
