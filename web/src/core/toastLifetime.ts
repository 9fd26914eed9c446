// How long a toast stays up; the undo window of an archive lasts as long, so its toast's Undo
// is there for the whole window.
export const TOAST_LIFETIME_MS = 6000;
