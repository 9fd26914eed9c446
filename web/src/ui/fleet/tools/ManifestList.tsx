// The verified file list of a skill or plugin as read from the machine that holds it: reading,
// could not be read (with Read again), or the files with sizes and executable marks, control
// characters in a path made visible.

import type { ManifestRead } from '../../../fleet/capDigests';
import { formatBytes } from '../../../settings/share/bulkWords';

const CONTROL = /[\p{Cc}\p{Cf}\u2028\u2029]/gu;
const visible = (path: string) =>
  path.replace(CONTROL, (c) => `\\u${(c.codePointAt(0) ?? 0).toString(16).padStart(4, '0')}`);

/** The verified file list of a skill or plugin, as read from the machine that holds it. */
export function ManifestList(props: { read: ManifestRead | null; onReadAgain: () => void }) {
  const { read } = props;
  if (read === null || read.state === 'reading')
    return <p className="fleet-tool-line">Reading the file list…</p>;
  if (read.state === 'failed')
    return (
      <div className="fleet-tool-key">
        <p className="fleet-tool-state fleet-tool-warn">The file list could not be read.</p>
        <button type="button" className="button" onClick={props.onReadAgain}>
          Read again
        </button>
      </div>
    );
  const exec = read.files.filter((f) => f.exec).length;
  return (
    <div>
      <p className="fleet-tool-line">
        {read.files.length} {read.files.length === 1 ? 'file' : 'files'}, {exec} executable
      </p>
      <ul className="fleet-tool-files">
        {read.files.map((f) => (
          <li key={f.path} className="fleet-tool-line fleet-tool-mono">
            {visible(f.path)} · {formatBytes(f.size)}
            {f.exec ? ' · executable' : ''}
          </li>
        ))}
      </ul>
    </div>
  );
}
