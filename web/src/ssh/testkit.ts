// A host list row for tests, with every field at its plain default.

import type { HostRow } from './hostRecords';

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
