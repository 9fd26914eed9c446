// Every file of both versions of an adapted hook, in full: the original read from the record's
// digest (file list verified, each file checked against its hash and size), the adapted copy from
// the check's own list (each text accepted only when its bytes have the listed size and hash).
// Files are paired by path and diffed one at a time, yielding to the page between them.

import { useEffect, useState } from 'react';
import { asObject } from '../../../core/shape';
import { sha256Hex, verifyManifest, type ManifestFile } from '../../../fleet/capDigests';
import {
  HOOK_FILE_MAX_BYTES,
  MAX_REVIEW_FILES,
  pairedPaths,
  readContentFile,
  shownText,
  type FleetAdaptCheck,
} from '../../../fleet/capHooks';
import type { MachineRequests } from '../../../machines/pool';
import {
  capLines,
  changedLines,
  lineDiff,
  sideLines,
  splitLines,
  type SideLine,
} from '../../../settings/hookDiff';

const READS_IN_FLIGHT = 8;

export interface FilesOutcome {
  /** The record digest and check the files were read for. */
  key: string;
  tooMany: number | null;
  unreadable: string[];
  tooLarge: string[];
}

interface PairView {
  path: string;
  left: SideLine[];
  right: SideLine[];
  leftFull: SideLine[];
  rightFull: SideLine[];
  changed: number;
  hidden: number;
  marks: string[];
  unreadable: boolean;
  inOriginal: boolean;
  inAdapted: boolean;
}

export const filesKey = (recordDigest: string | undefined, check: FleetAdaptCheck) =>
  JSON.stringify([recordDigest ?? null, check.staged, check.ranAt ?? null, check.ran]);

/** Each item through `work`, at most `n` at a time, in the items' order. */
async function pooled<T, R>(items: readonly T[], n: number, work: (item: T) => Promise<R>) {
  const out: R[] = new Array<R>(items.length);
  let next = 0;
  const lane = async () => {
    while (next < items.length) {
      const i = next++;
      out[i] = await work(items[i] as T);
    }
  };
  await Promise.all(Array.from({ length: Math.min(n, items.length) }, lane));
  return out;
}

const decode = (bytes: Uint8Array): string | null => {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
};

/** The text of a file when its bytes are exactly the ones listed, else null. */
async function checked(bytes: Uint8Array, file: ManifestFile): Promise<string | null> {
  if (bytes.length !== file.size) return null;
  if ((await sha256Hex(bytes)) !== file.sha256) return null;
  return decode(bytes);
}

const yieldToPage = () => new Promise<void>((done) => setTimeout(done, 0));

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function HookAdaptFiles(props: {
  itemKey: string;
  check: FleetAdaptCheck;
  recordDigest: string | undefined;
  requests: MachineRequests;
  machine: string;
  source: string | null;
  onFiles: (outcome: FilesOutcome) => void;
}) {
  const { check, recordDigest, requests, itemKey, onFiles } = props;
  const key = filesKey(recordDigest, check);
  const [pairs, setPairs] = useState<{ key: string; list: PairView[]; note: string | null } | null>(
    null,
  );
  const [full, setFull] = useState(false);
  useEffect(() => {
    let live = true;
    const adaptedList = check.files ?? [];
    const run = async () => {
      const outcome: FilesOutcome = { key, tooMany: null, unreadable: [], tooLarge: [] };
      let original: ManifestFile[] = [];
      let originalOk = false;
      if (recordDigest !== undefined) {
        try {
          const raw = asObject(
            await requests.request('fleet.content.manifest', { digest: recordDigest }),
          )?.files;
          const verified = await verifyManifest(raw, recordDigest);
          if (verified.ok) {
            original = verified.files;
            originalOk = true;
          }
        } catch {
          originalOk = false;
        }
      }
      const biggest = Math.max(original.length, adaptedList.length);
      if (biggest > MAX_REVIEW_FILES) {
        outcome.tooMany = biggest;
        if (live) {
          setPairs({ key, list: [], note: null });
          onFiles(outcome);
        }
        return;
      }
      const readOriginal = (f: ManifestFile) =>
        f.size > HOOK_FILE_MAX_BYTES
          ? Promise.resolve<string | null | 'large'>('large')
          : readContentFile(
              (type, params) => requests.request(type, params),
              recordDigest ?? '',
              f.path,
              f.size,
            )
              .then((bytes) => checked(bytes, f))
              .catch(() => null);
      const readAdapted = (f: ManifestFile) =>
        f.size > HOOK_FILE_MAX_BYTES
          ? Promise.resolve<string | null | 'large'>('large')
          : requests
              .request('fleet.capability.adapt.read', {
                key: itemKey,
                staged: check.staged,
                path: f.path,
              })
              .then((reply) => {
                const text = asObject(reply)?.text;
                return typeof text === 'string' ? checked(new TextEncoder().encode(text), f) : null;
              })
              .catch(() => null);
      const [left, right] = await Promise.all([
        pooled(original, READS_IN_FLIGHT, readOriginal),
        pooled(adaptedList, READS_IN_FLIGHT, readAdapted),
      ]);
      const textOf = new Map<
        string,
        { a?: string | null | 'large'; b?: string | null | 'large' }
      >();
      original.forEach((f, i) => textOf.set(f.path, { a: left[i] ?? null }));
      adaptedList.forEach((f, i) =>
        textOf.set(f.path, { ...textOf.get(f.path), b: right[i] ?? null }),
      );
      if (!originalOk) outcome.unreadable.push('the original version');
      const list: PairView[] = [];
      let note: string | null = null;
      for (const pair of pairedPaths(original, adaptedList)) {
        if (!live) return;
        await yieldToPage();
        const texts = textOf.get(pair.path) ?? {};
        const a = pair.original === undefined ? '' : texts.a;
        const b = pair.adapted === undefined ? '' : texts.b;
        if (a === 'large' || b === 'large') {
          outcome.tooLarge.push(pair.path);
          continue;
        }
        if (a === null || a === undefined || b === null || b === undefined) {
          outcome.unreadable.push(pair.path);
          list.push({
            path: pair.path,
            left: [],
            right: [],
            leftFull: [],
            rightFull: [],
            changed: 0,
            hidden: 0,
            marks: [],
            unreadable: true,
            inOriginal: true,
            inAdapted: true,
          });
          continue;
        }
        if (pair.path === 'ADAPT.md' && pair.adapted !== undefined) note = b;
        const ca = capLines(a);
        const cb = capLines(b);
        if (ca.partial || cb.partial || ca.hidden > 0 || cb.hidden > 0)
          outcome.tooLarge.push(pair.path);
        const ops = lineDiff(ca.lines, cb.lines);
        const marks: string[] = [];
        if (pair.original !== undefined && pair.adapted !== undefined) {
          if (pair.original.exec !== pair.adapted.exec) marks.push('executable mark changed');
          if (a.includes('\r\n') !== b.includes('\r\n')) marks.push('line endings changed');
        } else if (pair.original?.exec === true && pair.adapted === undefined) {
          marks.push('removed, with its executable mark');
        }
        list.push({
          path: pair.path,
          left: sideLines(ops, 'left', false),
          right: sideLines(ops, 'right', false),
          leftFull: sideLines(ops, 'left', true),
          rightFull: sideLines(ops, 'right', true),
          changed: changedLines(ops),
          hidden: ca.hidden + cb.hidden,
          marks,
          unreadable: false,
          inOriginal: pair.original !== undefined,
          inAdapted: pair.adapted !== undefined,
        });
      }
      if (live) {
        setPairs({ key, list, note });
        onFiles(outcome);
      }
    };
    void run();
    return () => {
      live = false;
    };
  }, [key, check, recordDigest, requests, itemKey, onFiles]);

  if (pairs === null || pairs.key !== key)
    return <p className="fleet-tool-line">Reading both versions…</p>;
  const changedFiles = pairs.list.filter((p) => p.changed > 0 || p.marks.length > 0).length;
  const lines = pairs.list.reduce((n, p) => n + p.changed, 0);
  return (
    <div className="hook-adapt-files">
      <div className="fleet-tools-head">
        <p className="fleet-tool-line">
          {`${plural(changedFiles, 'file', 'files')} changed, ${plural(lines, 'line', 'lines')}.`}
        </p>
        <button type="button" className="button button-quiet" onClick={() => setFull(!full)}>
          {full ? 'Changed lines only' : 'Full diff'}
        </button>
      </div>
      <section aria-label="What the agent changed" className="hook-adapt-note">
        <p className="fleet-tool-strong">What the agent changed</p>
        {pairs.note === null ? (
          <p className="fleet-tool-line">The agent left no ADAPT.md.</p>
        ) : (
          <pre className="hook-adapt-pre">
            {splitLines(pairs.note).map((line, i) => (
              <span key={i}>
                <bdi>{shownText(line)}</bdi>
                {'\n'}
              </span>
            ))}
          </pre>
        )}
      </section>
      {pairs.list.map((p) => (
        <section key={p.path} className="hook-adapt-file" aria-label={shownText(p.path)}>
          <p className="fleet-tool-strong fleet-tool-mono">
            {shownText(p.path)}
            {p.marks.map((m) => ` · ${m}`).join('')}
            {p.hidden > 0 ? ` · ${plural(p.hidden, 'line', 'lines')} not shown` : ''}
          </p>
          {p.unreadable ? (
            <p className="fleet-tool-state fleet-tool-warn">(could not be read)</p>
          ) : (
            <div className="hook-adapt-sides">
              <DiffSide
                title={`Original · ${props.source ?? 'shared version'}`}
                lines={full ? p.leftFull : p.left}
                present={p.inOriginal}
              />
              <DiffSide
                title={`Adapted · ${props.machine}`}
                lines={full ? p.rightFull : p.right}
                present={p.inAdapted}
              />
            </div>
          )}
        </section>
      ))}
    </div>
  );
}

function DiffSide(props: { title: string; lines: SideLine[]; present: boolean }) {
  const { title, lines } = props;
  return (
    <div className="hook-adapt-side">
      <p className="fleet-tool-line">{title}</p>
      {!props.present ? (
        <p className="fleet-tool-line fleet-tool-muted">Not in this version</p>
      ) : (
        <pre className="hook-adapt-pre">
          {lines.map((l, i) =>
            l.kind === 'gap' ? (
              <span key={i} className="hook-adapt-gap">
                {`… ${plural(l.count, 'line', 'lines')} the same\n`}
              </span>
            ) : (
              <span key={i} className={l.kind === 'changed' ? 'hook-adapt-changed' : undefined}>
                <bdi>{shownText(l.text)}</bdi>
                {'\n'}
              </span>
            ),
          )}
        </pre>
      )}
    </div>
  );
}
