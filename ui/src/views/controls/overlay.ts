/**
 * Where floating panels (popovers, menus) go: inside the topmost open modal
 * dialog while there is one, because everything outside it is inert and drawn
 * beneath it; otherwise the body.
 */
export function overlayContainer(): HTMLElement {
  const open = document.querySelectorAll<HTMLDialogElement>("dialog[open]");
  for (let i = open.length - 1; i >= 0; i--) {
    if (isModal(open[i])) return open[i];
  }
  return document.body;
}

function isModal(dialog: HTMLDialogElement): boolean {
  try {
    return dialog.matches(":modal");
  } catch {
    // An engine without :modal: every open dialog here is shown modally.
    return true;
  }
}
