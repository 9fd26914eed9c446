// The commands a shared hook plugin runs, as read from its held hooks.json, with warnings for
// anything beside plain commands. The read belongs to whoever supplies the reader; this view
// draws its states and never passes one version's read off as another's.

import { useEffect, useRef, useState } from 'react';
import type { HookCommandsReader } from '../../../fleet/capHooks';
import { visibleText, type HookCommandEntry, type HookRead } from '../../../settings/hookDiff';

// The fleet tools give it `hookCommandsReader`, over the verified file list of the version shown.
export type { HookCommandsReader };

const PENDING: HookRead = { state: 'pending' };

/**
 * The read of one hook version: null without a digest or file list; "pending" until the read for
 * exactly this digest, file list and attempt has settled. Late answers are dropped.
 */
export function useHookCommands(
  reader: HookCommandsReader | null,
  digest: string | null,
  files: readonly string[] | null,
  hookNamed: boolean,
  attempt: number,
): HookRead | null {
  const readerRef = useRef(reader);
  useEffect(() => {
    readerRef.current = reader;
  });
  const hasReader = reader !== null;
  const key =
    digest === null || files === null
      ? null
      : JSON.stringify([digest, files, hasReader, hookNamed, attempt]);
  const [held, setHeld] = useState<{ key: string | null; read: HookRead }>({
    key: null,
    read: PENDING,
  });
  const filesRef = useRef(files);
  useEffect(() => {
    filesRef.current = files;
  });
  useEffect(() => {
    const read = readerRef.current;
    const list = filesRef.current;
    if (key === null || digest === null || list === null) return undefined;
    let current = true;
    const settle = (result: HookRead) => {
      if (current) setHeld({ key, read: result });
    };
    if (read === null) settle({ state: 'failed', reason: 'not_connected' });
    else
      read(digest, list, hookNamed).then(settle, () =>
        settle({ state: 'failed', reason: 'unreadable' }),
      );
    return () => {
      current = false;
    };
  }, [key, digest, hookNamed]);
  if (key === null) return null;
  return held.key === key ? held.read : PENDING;
}

export interface HookWords {
  reading: string;
  mismatch: string;
  failed: (reason: string, detail?: string) => string;
  readAgain: string;
  strayFiles: (files: readonly string[]) => string;
  pluginKeys: (keys: readonly string[]) => string;
  notAllPlain: string;
  plainLabel: string;
  otherLabel: string;
  /** A visible heading over the commands, by whether every entry is a plain command. */
  heading?: (allPlain: boolean) => string;
  /** Said under the heading when some entry is not a plain command. */
  notPlainNote?: string;
  /** One entry's line and the lines beside it; by default its command and its extra keys. */
  entryLine?: (entry: HookCommandEntry) => string;
  entryExtras?: (entry: HookCommandEntry) => string[];
  /** Whether a failure can be read again; by default every one can. */
  retryable?: (reason: string, detail?: string) => boolean;
}

/** Placeholder words until the fleet tools supply their own. */
export const HOOK_WORDS: HookWords = {
  reading: 'Reading the hook commands…',
  mismatch: 'The hook file does not match the files this version lists.',
  failed: (reason, detail) =>
    `The hook commands could not be read (${reason}${detail === undefined ? '' : `, ${detail}`}).`,
  readAgain: 'read again',
  strayFiles: (files) => `Files outside the hook layout: ${files.join(', ')}`,
  pluginKeys: (keys) => `plugin.json also sets ${keys.join(', ')}`,
  notAllPlain: 'Some entries are not plain commands.',
  plainLabel: 'Commands this hook runs',
  otherLabel: 'What this hook runs, not all plain commands',
};

export function HookWarnings({ read, words = HOOK_WORDS }: { read: HookRead; words?: HookWords }) {
  if (read.state !== 'ok') return null;
  const lines: string[] = [];
  if (read.strayFiles.length > 0) lines.push(words.strayFiles(read.strayFiles));
  if (read.pluginKeys.length > 0) lines.push(words.pluginKeys(read.pluginKeys));
  for (const extra of read.plan.extraKeys)
    lines.push(`hooks.json also sets ${visibleText(extra.key)}: ${visibleText(extra.text)}`);
  if (!read.plan.allPlain && words.notPlainNote === undefined) lines.push(words.notAllPlain);
  if (lines.length === 0) return null;
  return (
    <ul className="hook-warnings">
      {lines.map((line, i) => (
        <li key={i} className="hook-warning" role="alert">
          {line}
        </li>
      ))}
    </ul>
  );
}

export interface HookCommandsViewProps {
  read: HookRead;
  onRetry?: () => void;
  words?: HookWords;
}

export function HookCommandsView({ read, onRetry, words = HOOK_WORDS }: HookCommandsViewProps) {
  switch (read.state) {
    case 'pending':
      return (
        <p className="hook-commands-status" role="status">
          {words.reading}
        </p>
      );
    case 'mismatch':
      return (
        <p className="hook-commands-alert" role="alert">
          {words.mismatch}
        </p>
      );
    case 'failed':
      return (
        <p className="hook-commands-alert" role="alert">
          {words.failed(read.reason, read.detail)}
          {onRetry !== undefined && (words.retryable?.(read.reason, read.detail) ?? true) && (
            <>
              {' '}
              <button type="button" className="link-button" onClick={onRetry}>
                {words.readAgain}
              </button>
            </>
          )}
        </p>
      );
    case 'ok':
      return (
        <div className="hook-commands">
          {words.heading !== undefined && (
            <p className="hook-commands-heading">{words.heading(read.plan.allPlain)}</p>
          )}
          {!read.plan.allPlain && words.notPlainNote !== undefined && (
            <p className="hook-warning" role="alert">
              {words.notPlainNote}
            </p>
          )}
          <HookWarnings read={read} words={words} />
          <ul
            className="hook-command-list"
            aria-label={read.plan.allPlain ? words.plainLabel : words.otherLabel}
          >
            {read.plan.entries.map((entry, i) => (
              <li key={i} className="hook-command">
                <code className="hook-command-line">
                  <bdi>{words.entryLine?.(entry) ?? visibleText(entry.command)}</bdi>
                </code>
                {(
                  words.entryExtras?.(entry) ??
                  entry.extras.map((x) => `${visibleText(x.key)}: ${visibleText(x.text)}`)
                ).map((line, j) => (
                  <span key={j} className="hook-warning">
                    <bdi>{line}</bdi>
                  </span>
                ))}
              </li>
            ))}
          </ul>
        </div>
      );
  }
}
