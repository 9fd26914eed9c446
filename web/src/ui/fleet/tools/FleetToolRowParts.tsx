// Parts of one row of "Agent tools for the fleet": the row's More menu (Remove from the fleet,
// with its confirm), the updated line of a skill or plugin, and "Set key on {m}" for each member
// that still lacks a key, opening that member's page at the tool's key field.

import { useState } from 'react';
import { capUpdatedLine, type CapRow } from '../../../fleet/capRows';
import type { CapMember } from '../../../fleet/fleetCaps';
import { useNow } from '../../../hooks/useNow';
import { useContextMenu } from '../../kit/ContextMenu';
import { DialogShell } from '../../kit/DialogShell';
import { useFleetLinks } from '../FleetLinksProvider';
import { askKeyFocus } from './keyFocus';
import './fleetToolRow.css';

/** "More for {name}" with "Remove from the fleet…"; choosing it asks first, Remove writes "none". */
export function ToolMoreMenu(props: { row: CapRow; onRemove: () => Promise<boolean> }) {
  const { row } = props;
  const menu = useContextMenu();
  const [asking, setAsking] = useState(false);
  const label = `More for ${row.name}`;
  const note = `Every machine stops giving ${row.name} to the agent sessions it starts. Each machine's own Claude config is not touched.`;
  return (
    <>
      <button
        type="button"
        className="button"
        aria-label={label}
        title={label}
        aria-haspopup="menu"
        onClick={(event) => {
          const box = event.currentTarget.getBoundingClientRect();
          menu.open({
            items: [
              {
                label: 'Remove from the fleet…',
                description: note,
                danger: true,
                onSelect: () => setAsking(true),
              },
            ],
            at: { x: box.left, y: box.bottom },
            label,
            control: true,
          });
        }}
      >
        More…
      </button>
      {asking && (
        <DialogShell
          title={`Remove ${row.name} from the fleet?`}
          width="narrow"
          scrim="above"
          onCancel={() => setAsking(false)}
        >
          <p className="dialog-body">{note}</p>
          <div className="dialog-actions">
            <button type="button" className="button" onClick={() => setAsking(false)}>
              Cancel
            </button>
            <button
              type="button"
              className="button button-danger"
              onClick={() => {
                setAsking(false);
                void props.onRemove();
              }}
            >
              Remove
            </button>
          </div>
        </DialogShell>
      )}
    </>
  );
}

const MINUTE_MS = 60_000;

/** "updated {time}" with who took it, for a skill or plugin; a server has none. */
export function ToolUpdatedLine(props: { row: CapRow; members: readonly CapMember[] }) {
  const now = useNow(props.row.cap.kind !== 'mcp', undefined, MINUTE_MS);
  if (props.row.cap.kind === 'mcp') return null;
  return <p className="fleet-tool-line">{capUpdatedLine(props.row, props.members, now)}</p>;
}

/**
 * "Set key on {m}" per member the row lists as lacking a key, each opening that member's page at
 * the key field; a member whose page this device cannot open gets no link.
 */
export function SetKeyLinks(props: { row: CapRow }) {
  const links = useFleetLinks();
  const { row } = props;
  if (row.cap.kind !== 'mcp') return null;
  const open = row.needsKeys.flatMap((m) => {
    const go = links.open(m.machineId);
    return go === null ? [] : [{ member: m, go }];
  });
  if (open.length === 0) return null;
  return (
    <div className="fleet-tool-links">
      {open.map(({ member, go }) => (
        <button
          key={member.machineId}
          type="button"
          className="fleet-tool-link"
          onClick={() => {
            askKeyFocus(member.machineId, row.key);
            go();
          }}
        >
          Set key on {member.name}
        </button>
      ))}
    </div>
  );
}
