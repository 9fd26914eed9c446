// A host list row for tests, with every field at its plain default.

import type { HostDetail, HostRow } from './hostRecords';

export function hostRow(
  name: string,
  source: HostRow['source'],
  over: Partial<HostRow> = {},
): HostRow {
  return {
    name,
    source,
    user: '',
    host: '',
    port: 0,
    auth: '',
    tags: [],
    confirm: false,
    editable: true,
    credentials_from: '',
    group: '',
    ...over,
  };
}

/** A stored personal host's detail for tests. */
export function hostDetail(over: Partial<HostDetail> = {}): HostDetail {
  return {
    ...hostRow('web', 'vault', { user: 'ada', host: 'web.example', auth: 'password' }),
    key_path: '',
    dir: '',
    notes: '',
    sudo_mode: '',
    run_as: '',
    updated_at: 1,
    secret_set: false,
    sudo_secret_set: false,
    run_as_secret_set: false,
    jump_host: '',
    forwards: [],
    shell_integration: false,
    dependents: [],
    ...over,
  };
}
