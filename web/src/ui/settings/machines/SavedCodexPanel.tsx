// The saved Codex conversations of a machine, read only: what the daemon observed in its Codex
// home, filtered by whether a Tarvo session tracks each one.

import { useEffect, useState } from 'react';
import { readCodexConversations, type CodexConversations } from '../../../core/codexConversations';
import type { RequestType } from '../../../core/protocol';
import { Select } from '../../kit/controls';
import { SettingsGroup, SettingsPanelHead, SettingsRow } from '../SettingsRow';

type Filter = 'untracked' | 'all' | 'tracked';
type Read =
  { kind: 'reading' } | { kind: 'failed' } | { kind: 'done'; inventory: CodexConversations };

const EMPTY_WORD: Record<Filter, string> = {
  all: 'saved',
  untracked: 'untracked',
  tracked: 'tracked',
};

export function SavedCodexPanel(props: {
  request: ((type: RequestType, params?: Record<string, unknown>) => Promise<unknown>) | null;
  machineId: string;
  machineName?: string;
  compact?: boolean;
}) {
  const { request, machineId } = props;
  const [filter, setFilter] = useState<Filter>('untracked');
  const [round, setRound] = useState(0);
  // Held with the machine and requester it was read for: another's answer is never shown.
  const [held, setHeld] = useState<{ key: unknown; read: Read } | null>(null);
  const key = `${machineId}:${round}`;
  useEffect(() => {
    if (request === null) return undefined;
    let live = true;
    request('codex.conversations', {}).then(
      (reply) => {
        if (!live) return;
        try {
          setHeld({ key, read: { kind: 'done', inventory: readCodexConversations(reply) } });
        } catch {
          setHeld({ key, read: { kind: 'failed' } });
        }
      },
      () => {
        if (live) setHeld({ key, read: { kind: 'failed' } });
      },
    );
    return () => {
      live = false;
    };
  }, [request, key]);
  const read: Read = held !== null && held.key === key ? held.read : { kind: 'reading' };
  const shown =
    read.kind === 'done'
      ? read.inventory.conversations.filter(
          (c) => filter === 'all' || c.tracked === (filter === 'tracked'),
        )
      : [];
  return (
    <section className="machine-section" aria-label="Saved Codex conversations">
      <SettingsPanelHead
        title="Saved Codex conversations"
        description={`saved history on ${props.machineName ?? 'the selected machine'}`}
        scoped={false}
      >
        <button
          type="button"
          className="button"
          disabled={request === null || read.kind === 'reading'}
          onClick={() => setRound((n) => n + 1)}
        >
          Refresh
        </button>
      </SettingsPanelHead>
      <p className="machine-note">
        Read only. Tracked includes exited conversations retained anywhere in Tarvo. A live Codex
        process elsewhere is unknown.
      </p>
      <p className="machine-note">
        Source: this daemon user&apos;s configured Codex home, active sessions only. Other homes,
        users and Codex archives are outside this inventory.
      </p>
      <SettingsGroup>
        <SettingsRow label="Show conversations">
          <Select<Filter>
            id="saved-codex-filter"
            label="Show conversations"
            value={filter}
            options={[
              { value: 'untracked', label: 'Untracked' },
              { value: 'all', label: 'All saved' },
              { value: 'tracked', label: 'Tracked' },
            ]}
            onChange={setFilter}
          />
        </SettingsRow>
      </SettingsGroup>
      <p className="machine-note" role="status">
        {request === null
          ? 'Connect to a machine to read its saved conversations.'
          : read.kind === 'reading'
            ? 'Reading saved conversations…'
            : read.kind === 'failed'
              ? 'Saved conversations could not be read. The daemon may not support this inventory, access may be unavailable, or the metadata may be unreadable. Refresh to try again.'
              : shown.length === 0
                ? `No ${EMPTY_WORD[filter]} conversations in the observed result.`
                : ''}
      </p>
      {read.kind === 'done' && read.inventory.truncated && (
        <p className="machine-note machine-warn">
          Truncated inventory: the scan or metadata bound was reached. More conversations may exist.
        </p>
      )}
      {read.kind === 'done' && read.inventory.incomplete && !read.inventory.truncated && (
        <p className="machine-note machine-warn">
          Incomplete inventory: some history or metadata could not be read. Missing rows do not
          establish absence.
        </p>
      )}
      {shown.map((c) => (
        <SettingsGroup key={c.session_id} title={c.title ?? 'Unnamed conversation'}>
          <SettingsRow label="Folder" description={c.folder ?? 'Unknown folder'} />
          <SettingsRow
            label="Last observed activity"
            description={
              c.updated_at > 0 ? new Date(c.updated_at).toLocaleString() : 'Unknown activity'
            }
          />
          <SettingsRow label="Stable ID" description={c.session_id} />
          <SettingsRow label="Tracking" description={c.tracked ? 'Tracked' : 'Untracked'} />
          <SettingsRow label="Live elsewhere" description="Unknown" />
        </SettingsGroup>
      ))}
    </section>
  );
}
