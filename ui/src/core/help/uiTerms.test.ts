import { describe, expect, it } from "vitest";
import { MANUAL_TOPICS } from "./manual";
import { parseMarkdown, type InlineNode } from "./markdown";

// Every string the page, the native menus and the engine's messages show, as
// source text: a term the manual names in bold or in quotes must appear in it.
const PAGE = import.meta.glob(["../../**/*.{ts,tsx}", "!../../core/help/**", "!../../**/*.test.ts"], { query: "?raw", import: "default", eager: true });
const NATIVE = import.meta.glob("../../../../source/{app,engine,ui}/**/*.{cpp,h}", { query: "?raw", import: "default", eager: true });
// Topic titles count too: topics refer to each other by title.
const corpus = [...Object.values(PAGE), ...Object.values(NATIVE), ...MANUAL_TOPICS.en.map((t) => t.title)].join("\n")
  // Native sources spell the em dash as its UTF-8 bytes.
  .replaceAll("\\xe2\\x80\\x94", "\u2014");

/** Bold spans and quoted phrases that look like the name of a control, command, menu item or Block. */
export function uiTerms(markdown: string): string[] {
  const terms = new Set<string>();
  const visit = (nodes: InlineNode[]) => {
    for (const node of nodes) {
      if (node.kind === "bold") terms.add(node.text);
      if (node.kind === "text") for (const m of node.text.matchAll(/[“"「]([^”"」]{1,40})[”"」]/g)) terms.add(m[1]);
    }
  };
  for (const block of parseMarkdown(markdown)) {
    if (block.kind === "heading" || block.kind === "paragraph") visit(block.content);
    if (block.kind === "bullets" || block.kind === "numbers") block.items.forEach(visit);
  }
  // Names start with a capital letter and are short; menu paths are checked item by item.
  return [...terms].flatMap((t) => t.split(/\s*[›>]\s*/)).map((t) => t.replace(/[.…:]+$/, "").trim())
    .filter((t) => /^[A-Z]/.test(t) && t.split(/\s+/).length <= 4);
}

// The menu bar as the native menu model builds it: each item's label, the
// menu that shows it (the case of getMenuForIndex) and its keys.
const MENU_SOURCE = Object.entries(NATIVE).find(([path]) => path.endsWith("/DesktopMenuModel.cpp"))?.[1] ?? "";
const MENU_NAMES = [.../getMenuBarNames\(\)\s*\{\s*return\s*\{([^}]*)\}/.exec(MENU_SOURCE)?.[1].matchAll(/"([^"]+)"/g) ?? []].map((m) => m[1]);
const COMMANDS = [...MENU_SOURCE.matchAll(/\{\s*0x[0-9A-Fa-f]+,\s*"([^"]+)",\s*"[^"]*",\s*"[^"]*",\s*"([^"]+)",[^}]*"([^"]*)"\s*\}/g)]
  .map((m) => ({ label: m[1], command: m[2], keys: m[3] }));
const MENU_ITEMS = MENU_SOURCE.slice(MENU_SOURCE.indexOf("::getMenuForIndex"), MENU_SOURCE.indexOf("::menuItemSelected"))
  .split(/case (\d+):/).flatMap((text, i, parts) => {
    if (i % 2 === 0) return [];
    const menu = MENU_NAMES[Number(text)];
    const names = [...parts[i + 1].matchAll(/"([^"]+)"/g)].map((m) => m[1]);
    return COMMANDS.filter((c) => names.includes(c.command)).map((c) => ({ label: c.label, menu, keys: c.keys }));
  });

/** "**Menu** › **Item**" paths and "**Item** (Ctrl+…)" keys that disagree with the menu bar. */
export function menuMismatches(markdown: string, items: readonly { label: string; menu: string; keys: string }[]): string[] {
  const found: string[] = [];
  for (const m of markdown.matchAll(/\*\*(File|Edit|View|Control|Window|Help)\*\* › \*\*([^*]+)\*\*/g)) {
    const item = items.find((i) => i.label === m[2]);
    if (item && item.menu !== m[1]) found.push(`${m[1]} › ${m[2]} is in ${item.menu}`);
  }
  const keyed = [
    ...[...markdown.matchAll(/\*\*([^*]+)\*\*\s*[(（](Ctrl\+[^)）,、]+)[)）]/g)].map((m) => [m[1], m[2]]),
    // The shortcut list: "- Ctrl+N: **New**".
    ...[...markdown.matchAll(/^- (Ctrl\+\S+?)[:：]\s*\*\*([^*]+)\*\*$/gm)].map((m) => [m[2], m[1]]),
  ];
  for (const [label, keys] of keyed) {
    const item = items.find((i) => i.label === label);
    if (item?.keys && item.keys !== keys) found.push(`${label} is ${item.keys}, not ${keys}`);
  }
  return found;
}

describe("manual UI terms", () => {
  it("collects bold and quoted names and splits menu paths", () => {
    expect(uiTerms('Choose **File › Save As…** and press "Run". The **not** word stays out.\n- **Bypass** here')).toEqual(["File", "Save As", "Run", "Bypass"]);
    // Japanese text quotes with corner brackets and keeps the UI's English terms; its own words stay out.
    expect(uiTerms("「Unlock to edit」と表示され、**Inspector** の「はじめに」を参照。")).toEqual(["Unlock to edit", "Inspector"]);
  });

  it.each(["en", "ja"] as const)("%s topics name only commands, menu items and Blocks that exist", (language) => {
    const unknown = MANUAL_TOPICS[language].flatMap((topic) => uiTerms(topic.markdown).filter((t) => !corpus.includes(t)).map((t) => `${topic.id}: ${t}`));
    expect(unknown).toEqual([]);
  });

  it("menu paths and keys follow the menu bar", () => {
    expect(MENU_ITEMS.length).toBeGreaterThan(20);
    const items = [{ label: "Save", menu: "File", keys: "Ctrl+S" }];
    expect(menuMismatches("**Window** › **Save** (Ctrl+S); **Save**（Ctrl+Shift+S）\n- Ctrl+S: **Save**\n- Ctrl+W：**Save**", items))
      .toEqual(["Window › Save is in File", "Save is Ctrl+S, not Ctrl+Shift+S", "Save is Ctrl+S, not Ctrl+W"]);
    for (const language of ["en", "ja"] as const) {
      const found = MANUAL_TOPICS[language].flatMap((topic) => menuMismatches(topic.markdown, MENU_ITEMS).map((m) => `${language} ${topic.id}: ${m}`));
      expect(found).toEqual([]);
    }
  });
});
