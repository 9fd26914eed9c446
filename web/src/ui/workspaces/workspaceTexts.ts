// Words both modes of the workspace sheet use.
export const NAME_REQUIRED = 'A workspace name is required.';
export const FOLDER_HINT = 'An absolute host path. New sessions inherit it. Empty clears it.';
