// What a restart asks of the pane's machine, and how that becomes the "pane.restart" request.

export interface FreshSeed {
  session_id: string;
  text: string;
  images?: { media_type: string; data: string }[];
}

/** Every member optional and left out when not used. */
export interface RestartOptions {
  /** The CLI still runs: the daemon ends it and resumes in a new process. */
  force?: boolean;
  /** The message id a rewind cuts the conversation before. */
  rewindTo?: string;
  /** Another provider pool; the empty string is the CLI's own login. */
  profileId?: string;
  fresh?: FreshSeed;
}

/**
 * The request's parameters: a rewind goes alone, a fresh start goes alone, otherwise the force
 * flag and the profile (sent whenever given, also when empty).
 */
export function restartParams(
  paneId: string,
  options: RestartOptions = {},
): Record<string, unknown> {
  if (options.rewindTo !== undefined) return { pane_id: paneId, rewind_to: options.rewindTo };
  if (options.fresh !== undefined) return { pane_id: paneId, fresh: options.fresh };
  const params: Record<string, unknown> = { pane_id: paneId };
  if (options.force === true) params.force = true;
  if (options.profileId !== undefined) params.profile_id = options.profileId;
  return params;
}
