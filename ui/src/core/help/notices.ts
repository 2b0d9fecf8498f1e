// The third-party notices document: an introduction, then each component's
// licence under a ruled heading.

export interface NoticeComponent {
  name: string;
  licence: string;
}

const RULE = "=".repeat(72);

export function noticesDocument(intro: string, components: readonly NoticeComponent[]): string {
  let text = intro.trim() + "\n";
  for (const c of components) text += `\n\n${RULE}\n${c.name}\n${RULE}\n\n${c.licence.trim()}\n`;
  return text;
}

export function noticesIntro(components: readonly NoticeComponent[]): string {
  return [
    "Third-Party Licenses",
    "",
    "Corvana is built from the following open-source components. Each is used under its own licence, reproduced below.",
    "",
    ...components.map((c) => `- ${c.name}`),
  ].join("\n");
}
