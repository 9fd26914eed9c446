// A workspace's Quillet board: the compact badge on its sidebar header that opens the board,
// the project field of its settings, the hook that loads the projects once the sheet opens, and
// the polite refresh rule: at once, then on focus and on coming back into view, at most once per
// throttle window per machine.

import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { errorText } from '../../core/text';
import { useNow } from '../../hooks/useNow';
import { openExternal } from '../../platform/links';
import {
  QUILLET_FIELD_LABEL,
  QUILLET_SIGN_IN_NOTE,
  quilletBadge,
  readWorkspaceQuillet,
  RefreshThrottle,
  type QuilletProject,
  type QuilletProjectsFeed,
} from '../../workspaces/quillet';
import { Select } from '../kit/controls';
import './quillet.css';

/** The badge of a workspace's board block; nothing without one. */
export function QuilletBadges({ block, now }: { block: unknown; now?: number }) {
  // The last-checked age in the title moves on by the minute.
  const clock = useNow(true, now, 60_000);
  const read = readWorkspaceQuillet(block);
  if (read === null) return null;
  const badge = quilletBadge(read, clock);
  const className = ['quillet-badge', badge.muted && 'is-muted'].filter(Boolean).join(' ');
  const href = badge.href;
  if (href === null)
    return (
      <span className={className} title={badge.title} aria-label={badge.label}>
        {badge.text}
      </span>
    );
  // The header's own click collapses the section: the badge keeps its press to itself.
  const hold = (event: MouseEvent | KeyboardEvent) => event.stopPropagation();
  return (
    <button
      type="button"
      className={className}
      title={badge.title}
      aria-label={badge.label}
      tabIndex={-1}
      onKeyDown={hold}
      onClick={(event) => {
        hold(event);
        void openExternal(href);
      }}
    >
      {badge.text}
    </button>
  );
}

/** Loads the projects once when enabled (as the sheet opens), never again while it is open. */
export function useQuilletProjects(
  enabled: boolean,
  loader: (() => Promise<unknown>) | undefined,
  read: (answer: unknown) => QuilletProject[],
): QuilletProjectsFeed {
  const [feed, setFeed] = useState<QuilletProjectsFeed>({ state: 'idle' });
  const asked = useRef(false);
  useEffect(() => {
    if (!enabled || loader === undefined || asked.current) return;
    asked.current = true;
    let alive = true;
    setFeed({ state: 'loading' });
    loader().then(
      (answer) => {
        if (alive) setFeed({ state: 'ready', projects: read(answer) });
      },
      (failure: unknown) => {
        if (alive) setFeed({ state: 'error', message: errorText(failure) });
      },
    );
    return () => {
      alive = false;
      // A sheet that goes before the answer came asks again when it opens anew.
      asked.current = false;
    };
    // `read` is a module function in every caller.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, loader]);
  return feed;
}

export function QuilletProjectField(props: {
  id: string;
  signedIn: boolean;
  /** The slug the workspace is linked to now ("" for none). */
  linked: string;
  value: string;
  onChange: (slug: string) => void;
  feed: QuilletProjectsFeed;
  disabled: boolean;
}) {
  const { id, value, feed, linked } = props;
  const hintId = `${id}-hint`;
  const removeLink = (
    <span className="quillet-field-link">
      <span>Linked to {value}.</span>
      <button
        type="button"
        className="button"
        disabled={props.disabled}
        onClick={() => props.onChange('')}
      >
        Remove link
      </button>
    </span>
  );
  if (!props.signedIn) {
    return (
      <div className="dialog-field" role="group" aria-label={QUILLET_FIELD_LABEL}>
        <span className="dialog-field-label">{QUILLET_FIELD_LABEL}</span>
        <span className="workspace-dialog-hint">{QUILLET_SIGN_IN_NOTE}</span>
        {value !== '' && removeLink}
        {value === '' && linked !== '' && (
          <span className="workspace-dialog-hint">
            The link to {linked} will be removed on Save.
          </span>
        )}
      </div>
    );
  }
  const projects = feed.state === 'ready' ? feed.projects : [];
  const options = [
    { value: '', label: 'None' },
    ...projects.map((p) => ({ value: p.slug, label: `${p.name} (${p.slug})` })),
  ];
  // A link the list does not hold (hidden since, or still loading) stays pickable by its slug.
  if (value !== '' && !projects.some((p) => p.slug === value))
    options.push({ value, label: value });
  const ready = feed.state === 'ready';
  return (
    <div className="dialog-field">
      <label className="dialog-field-label" id={`${id}-label`} htmlFor={id}>
        {QUILLET_FIELD_LABEL}
      </label>
      <Select
        id={id}
        label={QUILLET_FIELD_LABEL}
        labelledBy={`${id}-label`}
        value={value}
        options={options}
        disabled={!ready || props.disabled}
        describedBy={ready ? undefined : hintId}
        onChange={props.onChange}
      />
      {(feed.state === 'idle' || feed.state === 'loading') && (
        <span id={hintId} className="workspace-dialog-hint">
          Loading projects
        </span>
      )}
      {feed.state === 'error' && (
        <span id={hintId} className="dialog-field-error">
          {feed.message}
        </span>
      )}
      {!ready && value !== '' && removeLink}
    </div>
  );
}

/**
 * Asks the machine to read its linked boards again: at once, then on every window focus and on
 * the page coming back into view, at most once per throttle window; a new key starts afresh.
 */
export function useQuilletRefresh(refresh: (() => void) | undefined, key = ''): void {
  const throttle = useRef<RefreshThrottle | null>(null);
  const latest = useRef(refresh);
  useEffect(() => {
    latest.current = refresh;
  });
  const on = refresh !== undefined;
  useEffect(() => {
    if (!on) return;
    throttle.current ??= new RefreshThrottle();
    const ask = () => {
      if (throttle.current?.take(key, Date.now())) latest.current?.();
    };
    ask();
    const onVisible = () => {
      if (document.visibilityState !== 'hidden') ask();
    };
    window.addEventListener('focus', ask);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      window.removeEventListener('focus', ask);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, [on, key]);
}
