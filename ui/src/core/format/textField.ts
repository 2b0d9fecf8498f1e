/** The text to send when a text field is committed, or null (restore, nothing sent). */
export function commitText(text: string, current: string, maxLength = Infinity): string | null {
  const trimmed = text.trim().slice(0, maxLength).trim();
  return trimmed === "" || trimmed === current ? null : trimmed;
}
