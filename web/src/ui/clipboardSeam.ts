// The clipboard as the kit's menus use it. The platform's clipboard service plugs itself in with
// `setClipboard`; until then the page's own clipboard is used. Neither ever throws to a view.

export interface Clipboard {
  writeText(text: string): Promise<boolean>;
  readText(): Promise<string>;
}

const pageClipboard: Clipboard = {
  async writeText(text) {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch {
      return false;
    }
  },
  async readText() {
    try {
      return await navigator.clipboard.readText();
    } catch {
      return '';
    }
  },
};

let current: Clipboard = pageClipboard;

export function clipboard(): Clipboard {
  return current;
}

/** Plugs in the platform's clipboard; answers the function that restores the previous one. */
export function setClipboard(next: Clipboard): () => void {
  const previous = current;
  current = next;
  return () => {
    current = previous;
  };
}
