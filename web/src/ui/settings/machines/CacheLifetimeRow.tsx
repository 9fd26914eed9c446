// The machine's prompt cache lifetime: three fixed choices, sent only when the choice changes.

import { useState } from 'react';
import { Segmented } from '../../kit/controls';
import { SettingsRow } from '../SettingsRow';
import { rowError } from './CommitField';

export type CacheTTL = 'auto' | '5m' | '1h';

export const CACHE_GROUP_TITLE = 'Cache';

const OPTIONS: readonly { value: CacheTTL; label: string; hint: string }[] = [
  {
    value: 'auto',
    label: "Auto (from the model's usage report)",
    hint: "Take the cache window from each turn's usage report, as the daemon has always done",
  },
  {
    value: '5m',
    label: '5 minutes',
    hint: 'Assume every prompt cache closes five minutes after the turn',
  },
  { value: '1h', label: '1 hour', hint: 'Assume every prompt cache closes an hour after the turn' },
];

export function cacheTTLOf(value: unknown): CacheTTL {
  return value === '5m' || value === '1h' ? value : 'auto';
}

export function CacheLifetimeRow(props: {
  value: CacheTTL;
  onChange?: (value: CacheTTL) => Promise<unknown>;
}) {
  const [error, setError] = useState<string | null>(null);
  const { onChange } = props;
  return (
    <SettingsRow
      label="Prompt cache lifetime"
      stacked
      description={
        onChange !== undefined
          ? 'Applies to the whole machine. Your plan sets the real window and Auto reads it from each turn; pick a fixed lifetime only when the usage report does not say.'
          : 'Connect to the daemon to change this'
      }
      note={rowError(error)}
    >
      <Segmented
        label="Prompt cache lifetime"
        value={props.value}
        options={OPTIONS}
        disabled={onChange === undefined}
        onChange={(next) => {
          setError(null);
          if (next === props.value || onChange === undefined) return;
          onChange(next).catch((e: unknown) =>
            setError(
              e instanceof Error && e.message !== ''
                ? e.message
                : 'Could not save the cache lifetime.',
            ),
          );
        }}
      />
    </SettingsRow>
  );
}
