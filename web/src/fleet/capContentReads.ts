// Reading a held skill or plugin from one member: its file list ("fleet.content.manifest") and
// its files chunk by chunk ("fleet.content.read"), over that member's own requests.

import { asObject } from '../core/shape';
import type { MachineRequests } from '../machines/pool';
import type { ManifestReader } from './capDigests';
import { readContentFile, type ContentFileReader } from './capHooks';

/** The file list of a digest as the member answers it (verified by whoever shows it). */
export const manifestReaderOf =
  (requests: Pick<MachineRequests, 'request'>): ManifestReader =>
  async (digest) =>
    asObject(await requests.request('fleet.content.manifest', { digest }))?.files;

/** One held file of a digest, read to its listed size. */
export const contentFileReaderOf =
  (requests: Pick<MachineRequests, 'request'>): ContentFileReader =>
  (digest, path, size) =>
    readContentFile((type, params) => requests.request(type, params), digest, path, size);
