import { describe, expect, it } from "vitest";
import { parseInline, parseMarkdown } from "./markdown";

const text = (t: string) => ({ kind: "text", text: t });

describe("parseMarkdown", () => {
  it("reads headings of one to three hashes and none with four", () => {
    expect(parseMarkdown("# One\n## Two\n### Three\n#### Four\n#NoSpace")).toEqual([
      { kind: "heading", level: 1, content: [text("One")] },
      { kind: "heading", level: 2, content: [text("Two")] },
      { kind: "heading", level: 3, content: [text("Three")] },
      { kind: "paragraph", content: [text("#### Four #NoSpace")] },
    ]);
  });

  it("numbers a numbered list from 1 whatever the text says", () => {
    const blocks = parseMarkdown("3. third\n4. fourth\n\n7. again");
    expect(blocks).toEqual([
      { kind: "numbers", items: [[text("third")], [text("fourth")]] },
      { kind: "numbers", items: [[text("again")]] },
    ]);
  });

  it("makes one bulleted list of a run of dash or star lines", () => {
    expect(parseMarkdown("- a\n* b\nafter")).toEqual([
      { kind: "bullets", items: [[text("a")], [text("b")]] },
      { kind: "paragraph", content: [text("after")] },
    ]);
  });

  it("keeps code verbatim, labels it, and runs an unclosed block to the end", () => {
    expect(parseMarkdown("```sh  \n  corvana-cli serve\n**not bold**\n```\ntail")).toEqual([
      { kind: "code", language: "sh", text: "  corvana-cli serve\n**not bold**" },
      { kind: "paragraph", content: [text("tail")] },
    ]);
    expect(parseMarkdown("```\nline one\n\nline three")).toEqual([{ kind: "code", language: "", text: "line one\n\nline three" }]);
  });

  it("joins paragraph lines and stops at a heading, list or code block; drops carriage returns", () => {
    expect(parseMarkdown("  first line \r\nsecond\r\n- item\r\nnext\n# Head\nlast\n```\ncode")).toEqual([
      { kind: "paragraph", content: [text("first line second")] },
      { kind: "bullets", items: [[text("item")]] },
      { kind: "paragraph", content: [text("next")] },
      { kind: "heading", level: 1, content: [text("Head")] },
      { kind: "paragraph", content: [text("last")] },
      { kind: "code", language: "", text: "code" },
    ]);
  });
});

describe("parseInline", () => {
  it.each([
    ["plain *single* [link](x) _u_", [text("plain *single* [link](x) _u_")]],
    ["a **bold** and `code` b", [text("a "), { kind: "bold", text: "bold" }, text(" and "), { kind: "code", text: "code" }, text(" b")]],
    ["`**x**`", [{ kind: "code", text: "**x**" }]],
    ["open **bold and `tick", [text("open **bold and `tick")]],
  ])("%s", (source, expected) => {
    expect(parseInline(source)).toEqual(expected);
  });

  it("applies inside headings and list items", () => {
    expect(parseMarkdown("## The **Run** key\n1. Press `Ctrl+S`")).toEqual([
      { kind: "heading", level: 2, content: [text("The "), { kind: "bold", text: "Run" }, text(" key")] },
      { kind: "numbers", items: [[text("Press "), { kind: "code", text: "Ctrl+S" }]] },
    ]);
  });
});
