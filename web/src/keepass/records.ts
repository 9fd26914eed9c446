// The shapes of a daemon's KeePass database as the client holds them. A protected value is never
// part of a list or an entry: it travels only in a reveal or a copy answer.

export const KEEPASS_PLUGIN = 'keepass';
export const TOTP_FIELD = 'totp';

export interface KeePassRow {
  id: string;
  title: string;
  group: string[];
  username?: string;
  has_totp?: true;
  url?: string;
  has_password?: true;
}

export interface DatabaseFile {
  /** The base name only, never a path. */
  file?: string;
  size?: number;
  /** Unix milliseconds. */
  modified?: number;
}

export interface KeePassList {
  locked: boolean;
  missing: boolean;
  groups: string[][];
  entries: KeePassRow[];
  more: number;
  revision: string;
  database?: DatabaseFile;
  reason?: string;
}

export interface KeePassField {
  key: string;
  label: string;
  protected: boolean;
  /** Only on an unprotected field. */
  value?: string;
}

export interface KeePassEntry {
  id: string;
  title: string;
  group: string[];
  fields: KeePassField[];
  totp?: { period: number };
  modified?: string;
}

export interface RevealReply {
  value: string;
  valid_for?: number;
}

export interface CopyReply {
  value: string;
  label: string;
  clear_after_seconds: number;
}

export interface TypingRevealParams {
  entry: string;
  field: string;
  purpose: 'type';
  for_machine?: string;
  for_request?: string;
}

export interface TypingRevealReply {
  value: string;
  purpose: 'type';
}

export interface SaveField {
  key: string;
  /** Absent keeps the value stored under `key`. */
  value?: string;
  protected: boolean;
}

export interface EntrySaveParams {
  revision: string;
  /** Absent creates an entry in `group`. */
  entry?: string;
  group: string[];
  title: string;
  fields: SaveField[];
  /** Absent keeps the code; empty removes it; else an otpauth URI. */
  otp?: string;
}

export interface GroupSaveParams {
  revision: string;
  /** Absent creates a group under `parent`. */
  group?: string[];
  parent: string[];
  name: string;
}

export interface WriteReply {
  revision: string;
  audit_warning?: string;
}
export interface EntrySaveReply extends WriteReply {
  entry: KeePassEntry;
}
export interface DeleteReply extends WriteReply {
  recycled: boolean;
}
export interface GroupSaveReply extends WriteReply {
  group: string[];
}

export type DatabaseState = 'none' | 'missing' | 'locked' | 'unlocked' | 'error';
export const DATABASE_STATES: readonly DatabaseState[] = [
  'none',
  'missing',
  'locked',
  'unlocked',
  'error',
];

export interface DatabaseInfo extends DatabaseFile {
  state: DatabaseState;
  type_reveal?: true;
}

export interface KeePassAgentEntry {
  id: string;
  title: string;
  username?: string;
  url?: string;
}

export interface KeePassAgentGroup {
  workspace_id: string;
  workspace_name: string;
  group: string[];
  created: string;
  entries?: KeePassAgentEntry[];
}

export interface AgentGroupsList {
  locked: boolean;
  groups: KeePassAgentGroup[];
}

export interface AgentGroupRemoveReply {
  removed: boolean;
  audit_warning?: string;
}
