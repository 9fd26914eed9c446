// "CLI logins": one compact row per CLI that opens its details, with the glyph, the name over a
// one-line meta, the "SUB" pill of the CLI's own login, the dot with its word and a caret.

import { forwardRef, type ReactNode } from 'react';
import { ChevronRight } from '../../kit/glyphs';
import { VendorGlyph } from '../../marks/marks';
import { BillingPill } from '../../limits/billing';
import { SettingsGroup } from '../SettingsRow';
import {
  machineCountText,
  notConnectedLine,
  type ProviderAcrossRow,
  type ProvidersView,
} from './providersAcross';

export interface ProviderRowProps {
  harness: string;
  name: string;
  meta: ReactNode;
  metaTitle?: string;
  kind: 'sub' | null;
  status?: { dot: string; word: string };
  onOpen: () => void;
}

export const ProviderRow = forwardRef<HTMLButtonElement, ProviderRowProps>(
  function ProviderRow(props, ref) {
    return (
      <button
        ref={ref}
        type="button"
        className="provider-row"
        aria-haspopup="dialog"
        data-vendor={props.harness}
        onClick={props.onOpen}
      >
        <VendorGlyph vendor={props.harness} decorative className="provider-row-glyph" />
        <span className="provider-row-words">
          <span className="provider-row-name">{props.name}</span>
          <span className="provider-row-meta" title={props.metaTitle}>
            {props.meta}
          </span>
        </span>
        {props.kind !== null && <BillingPill kind={props.kind} />}
        {props.status !== undefined && (
          <span className="provider-row-status" title={props.status.word}>
            <span className="provider-dot" data-dot={props.status.dot} aria-hidden="true" />
            <span className="provider-row-word">{props.status.word}</span>
          </span>
        )}
        <ChevronRight size={14} className="provider-row-caret" />
      </button>
    );
  },
);

/** The row's meta across machines: each machine with its own dot, or a count when narrow. */
function acrossMeta(row: ProviderAcrossRow, compact: boolean): ReactNode {
  const machines =
    compact && row.cells.length > 1 ? (
      <span>{machineCountText(row.cells.length)}</span>
    ) : (
      row.cells.map((c) => (
        <span key={c.machineId} className="provider-row-machine">
          <span className="provider-dot" data-dot={c.dot} aria-hidden="true" />
          {c.machineName}
        </span>
      ))
    );
  const only = row.cells.length === 1 ? row.cells[0] : undefined;
  const missing = only?.installed === 'missing' ? only : undefined;
  return (
    <>
      {missing !== undefined && (
        <span
          className="provider-row-missing"
          title={`${missing.lookedIn ?? ''} Set the command below.`.trim()}
        >
          not found ·{' '}
        </span>
      )}
      {machines}
      {row.detail !== '' && <span className="provider-row-detail">{` · ${row.detail}`}</span>}
    </>
  );
}

export function ProviderList(props: {
  view: ProvidersView;
  compact: boolean;
  onOpen: (vendor: string) => void;
  rowRef?: (vendor: string, el: HTMLButtonElement | null) => void;
}) {
  const { view } = props;
  return (
    <SettingsGroup title="CLI logins">
      <div className="provider-list">
        {view.rows.map((row) => (
          <ProviderRow
            key={row.vendor}
            ref={(el) => props.rowRef?.(row.vendor, el)}
            harness={row.vendor}
            name={row.name}
            meta={acrossMeta(row, props.compact)}
            kind={row.cells.some((c) => c.reach === 'live' && c.signIn === 'in') ? 'sub' : null}
            status={{ dot: row.state, word: row.word }}
            onOpen={() => props.onOpen(row.vendor)}
          />
        ))}
        {view.notConnected > 0 && (
          <p className="machine-note">{notConnectedLine(view.notConnected)}</p>
        )}
      </div>
    </SettingsGroup>
  );
}
