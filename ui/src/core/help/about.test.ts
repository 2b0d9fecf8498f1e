import { describe, expect, it } from "vitest";
import { aboutVersionLine, eulaText } from "./about";

describe("about texts", () => {
  it("names version and build", () => {
    expect(aboutVersionLine("1.2.0", "345")).toBe("Corvana 1.2.0 (build 345)");
  });

  it("puts the licence itself after the summary in either language", () => {
    for (const language of ["en", "ja"] as const) {
      const text = eulaText(language, "  GNU GENERAL PUBLIC LICENSE\n Version 3 \n");
      expect(text.endsWith("GNU GENERAL PUBLIC LICENSE\n Version 3\n")).toBe(true);
      expect(text).toMatch(/(version 3|バージョン 3)/);
    }
  });
});
