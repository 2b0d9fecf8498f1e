// The manual's markdown subset, parsed to a small tree that the view renders as elements.
// Nothing here is ever handed to the page as markup.

export type InlineNode =
  | { kind: "text"; text: string }
  | { kind: "bold"; text: string }
  | { kind: "code"; text: string };

export type MarkdownBlock =
  | { kind: "heading"; level: 1 | 2 | 3; content: InlineNode[] }
  | { kind: "paragraph"; content: InlineNode[] }
  | { kind: "bullets"; items: InlineNode[][] }
  | { kind: "numbers"; items: InlineNode[][] }
  | { kind: "code"; language: string; text: string };

const HEADING = /^(#{1,3})\s+(\S.*)$/;
const BULLET = /^[-*]\s+(.*)$/;
const NUMBERED = /^\d+\.\s+(.*)$/;
const FENCE = "```";

const isBlank = (line: string) => line.trim() === "";

function startsBlock(line: string): boolean {
  return line.startsWith(FENCE) || HEADING.test(line) || BULLET.test(line) || NUMBERED.test(line);
}

/** Bold between double asterisks and code between single backquotes; everything else is text. */
export function parseInline(text: string): InlineNode[] {
  const nodes: InlineNode[] = [];
  let plain = "";
  let i = 0;
  const flush = () => {
    if (plain) nodes.push({ kind: "text", text: plain });
    plain = "";
  };
  while (i < text.length) {
    if (text.startsWith("**", i)) {
      const end = text.indexOf("**", i + 2);
      if (end > i + 2) {
        flush();
        nodes.push({ kind: "bold", text: text.slice(i + 2, end) });
        i = end + 2;
        continue;
      }
    } else if (text[i] === "`") {
      const end = text.indexOf("`", i + 1);
      if (end > i + 1) {
        flush();
        nodes.push({ kind: "code", text: text.slice(i + 1, end) });
        i = end + 1;
        continue;
      }
    }
    plain += text[i];
    i += 1;
  }
  flush();
  return nodes;
}

export function parseMarkdown(source: string): MarkdownBlock[] {
  const lines = source.split("\n").map((line) => (line.endsWith("\r") ? line.slice(0, -1) : line));
  const blocks: MarkdownBlock[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (isBlank(line)) {
      i += 1;
      continue;
    }
    if (line.startsWith(FENCE)) {
      const language = line.slice(FENCE.length).trim();
      const body: string[] = [];
      i += 1;
      while (i < lines.length && !lines[i].startsWith(FENCE)) body.push(lines[i++]);
      i += 1; // the closing fence, when there is one
      blocks.push({ kind: "code", language, text: body.join("\n") });
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      blocks.push({ kind: "heading", level: heading[1].length as 1 | 2 | 3, content: parseInline(heading[2].trim()) });
      i += 1;
      continue;
    }
    const listKind = BULLET.test(line) ? "bullets" : NUMBERED.test(line) ? "numbers" : null;
    if (listKind) {
      const pattern = listKind === "bullets" ? BULLET : NUMBERED;
      const items: InlineNode[][] = [];
      let match: RegExpExecArray | null;
      while (i < lines.length && (match = pattern.exec(lines[i]))) {
        items.push(parseInline(match[1].trim()));
        i += 1;
      }
      blocks.push({ kind: listKind, items });
      continue;
    }
    const parts = [line.trim()];
    i += 1;
    while (i < lines.length && !isBlank(lines[i]) && !startsBlock(lines[i])) parts.push(lines[i++].trim());
    blocks.push({ kind: "paragraph", content: parseInline(parts.join(" ")) });
  }
  return blocks;
}
