// The one unlock conversation the client has with a daemon plugin that holds a locked vault:
// each round sends the values typed so far and answers the next value wanted, a refusal, or
// that the vault opened.

/** The one value a plugin wants next, worded by the daemon. */
export interface UnlockField {
  /** The input name the value is sent under. */
  key: string;
  /** The box's label. */
  title: string;
  /** Mask what is typed. */
  secret: boolean;
  /** A sentence shown above the box. */
  detail?: string;
  /** The value is being chosen: asked twice, sent once. */
  confirm?: boolean;
}

/** A refusal with the daemon's code beside its words. */
export interface SshHostsError {
  code: string;
  message: string;
}

export type UnlockOutcome =
  | { kind: 'done' }
  | { kind: 'needs'; field: UnlockField }
  | { kind: 'error'; error: SshHostsError };

/** One round: the typed inputs by field key; an empty map only asks which value comes next. */
export type UnlockRound = (inputs: Record<string, string>) => Promise<UnlockOutcome>;

export const PERSONAL_FIELD: Readonly<UnlockField> = Object.freeze({
  key: 'passphrase',
  title: 'Vault passphrase',
  secret: true,
});
export const NEW_TEAM_KEY = 'new_team_passphrase';
export const DISCONNECTED: Readonly<SshHostsError> = Object.freeze({
  code: 'disconnected',
  message: 'there is no connection to this machine',
});
