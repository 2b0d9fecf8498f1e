// The title of every window of the page: the project, its unsaved mark, the product.

export function documentTitle(projectName: string | undefined, unsaved: boolean): string {
  const name = projectName?.trim() || "Untitled";
  return `${name}${unsaved ? " •" : ""} — Corvana`;
}

/** How long the top bar says "Saved" after a save. */
export const SAVED_NOTICE_MS = 2000;
