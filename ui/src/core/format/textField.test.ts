import { describe, expect, it } from "vitest";
import { commitText } from "./textField";

describe("commitText", () => {
  it.each<[string, string, number | undefined, string | null]>([
    ["  Left Tweeter ", "Subsystem", undefined, "Left Tweeter"],
    ["   ", "Subsystem", undefined, null],
    ["Subsystem ", "Subsystem", undefined, null],
    ["abcdef", "x", 4, "abcd"],
    ["abc def", "x", 4, "abc"],
  ])("%j replacing %j (limit %s) sends %j", (text, current, limit, sent) => {
    expect(commitText(text, current, limit)).toBe(sent);
  });
});
