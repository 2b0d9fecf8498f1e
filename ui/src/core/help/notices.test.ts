import { describe, expect, it } from "vitest";
import { noticesDocument, noticesIntro } from "./notices";

describe("noticesDocument", () => {
  it("rules each component's name with 72 equals signs and trims its licence", () => {
    const components = [{ name: "Alpha 1.0", licence: "\n  Alpha licence.\n\n" }, { name: "Beta", licence: "Beta\nterms" }];
    const rule = "=".repeat(72);
    expect(noticesDocument("Intro\n", components)).toBe(
      `Intro\n\n\n${rule}\nAlpha 1.0\n${rule}\n\nAlpha licence.\n\n\n${rule}\nBeta\n${rule}\n\nBeta\nterms\n`,
    );
    expect(noticesIntro(components)).toContain("- Alpha 1.0\n- Beta");
  });
});
