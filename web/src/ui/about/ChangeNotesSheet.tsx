// "Change notes": the whole change log read afresh, newest first, the running release marked.

import { useEffect, useRef, useState } from 'react';
import {
  changelogSource,
  sectionsNewestFirst,
  type ReleaseSection,
} from '../../releases/changelog';
import { compareVersions } from '../../releases/versions';
import { DialogShell } from '../kit/DialogShell';
import { ReleaseNotes } from '../releases/ReleaseNotes';
import './about.css';

type Loaded =
  { kind: 'loading' } | { kind: 'failed' } | { kind: 'done'; sections: ReleaseSection[] };

export function releaseMark(version: string, installed: string | null): string | null {
  const order = compareVersions(version, installed);
  if (order === 0) return 'installed';
  return order !== null && order > 0 ? 'Update available' : null;
}

export function ChangeNotesSheet(props: { installed: string | null; onClose: () => void }) {
  const [loaded, setLoaded] = useState<Loaded>({ kind: 'loading' });
  const close = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    let live = true;
    const source = changelogSource();
    source.reset();
    void source.loadStatus().then((status) => {
      if (!live) return;
      setLoaded(
        status.reachable
          ? { kind: 'done', sections: sectionsNewestFirst(status.sections) }
          : { kind: 'failed' },
      );
    });
    return () => {
      live = false;
    };
  }, []);
  return (
    <DialogShell
      title="Change notes"
      width="wide"
      scrim="base"
      closable
      focusRef={close}
      onCancel={props.onClose}
    >
      <div className="about-notes" role="status">
        {loaded.kind === 'loading' && <p className="about-muted">Loading change notes…</p>}
        {loaded.kind === 'failed' && (
          <p className="about-muted">
            Change notes could not be loaded. Check your connection and try again.
          </p>
        )}
        {loaded.kind === 'done' &&
          (loaded.sections.length === 0 ? (
            <p className="about-muted">No change notes are available.</p>
          ) : (
            <ReleaseNotes
              sections={loaded.sections}
              markOf={(version) => releaseMark(version, props.installed)}
            />
          ))}
      </div>
      <div className="dialog-actions">
        <button ref={close} type="button" className="button" onClick={props.onClose}>
          Close
        </button>
      </div>
    </DialogShell>
  );
}
