import { describe, expect, it } from "vitest";
import { MANUAL_TOPICS } from "./manual";
import { MANUAL_SECTIONS } from "./pages";

// The outline itself (ids, sections, titles) is checked beside the topics.
describe("manual topics", () => {
  it("keep each section's topics together in section order", () => {
    const order = MANUAL_SECTIONS.map((s) => s.id);
    const indices = MANUAL_TOPICS.en.map((t) => order.indexOf(t.section));
    expect(indices).toEqual([...indices].sort((a, b) => a - b));
  });
});
