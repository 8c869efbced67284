// The browser's context menu only where it helps: on selected text and in editable fields.
let installed = false;

function allowsMenu(target: EventTarget | null): boolean {
  const selection = window.getSelection?.();
  if (selection && !selection.isCollapsed && selection.toString() !== "") return true;
  if (!(target instanceof Element)) return false;
  if (target.closest("input, textarea, [contenteditable]:not([contenteditable='false'])")) {
    return true;
  }
  return target instanceof HTMLElement && target.isContentEditable;
}

export function installContextMenuRule(): void {
  if (installed) return;
  installed = true;
  document.addEventListener("contextmenu", (event) => {
    if (!allowsMenu(event.target)) event.preventDefault();
  });
}
