// The host, group and machine-route records as the daemon sends them, and the draft of one host
// as the editor holds it. A stored secret is only ever a `*_set` boolean here: no record has a
// field a stored secret could fill.

import type { KeePassRefs } from './keepassRefs';

export type HostSource = 'vault' | 'shared' | 'ssh_config';
export type HostAuth = 'agent' | 'key' | 'password' | '';

export interface HostRow {
  name: string;
  source: HostSource;
  user: string;
  host: string;
  /** 0 means the default, which ssh resolves to 22. */
  port: number;
  auth: HostAuth;
  tags: string[];
  confirm: boolean;
  editable: boolean;
  credentials_from: string;
  group: string;
  also_shared?: true;
  shared_differs?: true;
  local_to?: string;
  local_to_name?: string;
  keepass_refs?: KeePassRefs;
}

export interface GroupRow {
  id: string;
  name: string;
  source: 'vault' | 'shared';
}

export type GroupVault = 'personal' | 'shared';

export interface MachineRow {
  machine_id: string;
  name: string;
  ssh_host: string;
}

export type DependentVia = 'credentials_from' | 'jump_host' | 'machine_route';

export interface Dependent {
  name: string;
  via: DependentVia;
}

export interface HostDetail extends HostRow {
  key_path: string;
  dir: string;
  notes: string;
  sudo_mode: string;
  run_as: string;
  updated_at: number;
  secret_set: boolean;
  sudo_secret_set: boolean;
  run_as_secret_set: boolean;
  jump_host: string;
  forwards: string[];
  shell_integration: boolean;
  dependents: Dependent[];
}

export interface HostList {
  locked: boolean;
  revision: string;
  hosts: HostRow[];
  groups: GroupRow[];
  machine_id?: string;
  machines?: MachineRow[];
  shared_locked?: boolean;
  shared_unavailable?: string;
  shared_absent?: boolean;
}

export interface HostWriteReply {
  revision: string;
  host: HostDetail;
  auditWarning?: string;
}

export interface HostRemoveReply {
  revision: string;
  auditWarning?: string;
}

export interface GroupWriteReply {
  revision: string;
  group: GroupRow;
  auditWarning?: string;
}

export interface MachineWriteReply {
  revision: string;
  machine: MachineRow;
  auditWarning?: string;
}

export type HostCommand = 'share' | 'unshare' | 'import';

export type SecretKey = 'secret' | 'sudo_secret' | 'run_as_secret';
export const SECRET_KEYS: readonly SecretKey[] = ['secret', 'sudo_secret', 'run_as_secret'];

/** What should happen to one stored secret on save; only "replace" carries a value. */
export type SecretChange =
  { kind: 'keep' } | { kind: 'replace'; value: string } | { kind: 'clear' };

export type DraftAuth = 'agent' | 'key' | 'password';
export type DraftSudoMode = '' | 'nopasswd' | 'password';

export interface HostDraft {
  name: string;
  host: string;
  port: number;
  user: string;
  /** Plain text, so a word a newer daemon stored goes back byte-identical. */
  auth: string;
  key_path: string;
  dir: string;
  tags: string[];
  notes: string;
  confirm: boolean;
  sudo_mode: string;
  run_as: string;
  secret: SecretChange;
  sudo_secret: SecretChange;
  run_as_secret: SecretChange;
  jump_host: string;
  forwards: string[];
  credentials_from: string;
  shell_integration: boolean;
  group: string;
  local_to: string;
  local_to_name: string;
  keepass_refs: KeePassRefs;
}
