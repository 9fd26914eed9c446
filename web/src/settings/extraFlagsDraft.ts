// The line of pinned flags typed for a vendor that could not be stored, kept for as long as this
// window is open. It is held in memory only: never a preference (a refused line must never become
// what the next session starts with), never persisted or synced, so a reload starts empty. It is
// not component state either, because the Providers page unmounts whenever another settings
// section opens.

const drafts = new Map<string, string>();

/** The kept line for the vendor, or undefined to show what is stored. */
export function extraFlagsDraft(vendor: string): string | undefined {
  return drafts.get(vendor);
}

export function setExtraFlagsDraft(vendor: string, line: string): void {
  drafts.set(vendor, line);
}

/** Done when a line is accepted or emptied, and when a value stored elsewhere replaces it. */
export function clearExtraFlagsDraft(vendor: string): void {
  drafts.delete(vendor);
}

export function resetExtraFlagsDrafts(): void {
  drafts.clear();
}
