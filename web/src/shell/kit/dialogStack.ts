/*
 * Which open dialog is on top. Only that one answers Escape (an alert over a modal closes the
 * alert, not both) and only that one keeps the Tab focus. Alerts are always drawn above modals,
 * so an alert outranks any modal whatever the order they opened in.
 */

export const DIALOG_LAYER_MODAL = 0;
export const DIALOG_LAYER_ALERT = 1;

interface OpenDialog {
  layer: number;
  onEscape: () => void;
}

const openDialogs: OpenDialog[] = [];

function topmost(): OpenDialog | undefined {
  let top: OpenDialog | undefined;
  for (const dialog of openDialogs) {
    if (!top || dialog.layer >= top.layer) top = dialog;
  }
  return top;
}

function onKeyDown(event: KeyboardEvent): void {
  if (event.key !== 'Escape') return;
  topmost()?.onEscape();
}

/** Registers an open dialog; the answer removes it again. */
export function openDialog(layer: number, onEscape: () => void): { isTopmost: () => boolean; close: () => void } {
  const dialog: OpenDialog = { layer, onEscape };
  if (openDialogs.length === 0) window.addEventListener('keydown', onKeyDown);
  openDialogs.push(dialog);
  return {
    isTopmost: () => topmost() === dialog,
    close: () => {
      const index = openDialogs.indexOf(dialog);
      if (index < 0) return;
      openDialogs.splice(index, 1);
      if (openDialogs.length === 0) window.removeEventListener('keydown', onKeyDown);
    },
  };
}

export function hasOpenDialog(): boolean {
  return openDialogs.length > 0;
}
