// The Projects section as one flat list: every project's checkout sessions, then its worktree
// sessions, most urgent first by the boosted level, each row naming its project. Rows are keyed
// by member and tab, so the focused row keeps its focus when the order changes.

import { useMemo } from 'react';
import { boostCrossing, boostedLevel, useBoostClock, useBoostSettings } from '../../sessions/boost';
import { priorityRank } from '../../sessions/priority';
import { flatProjectRows, type FlatGroup } from './projectRows';
import { MemberScopes, WorkspaceSessionRow } from './WorkspaceSection';

export function FlatProjectList({ groups }: { groups: readonly FlatGroup[] }) {
  const boostContext = useBoostSettings();
  const now = useBoostClock((at) =>
    groups.flatMap((g) =>
      g.members.flatMap((m) => m.workspace.tabs.map((tab) => boostCrossing(tab, boostContext, at))),
    ),
  );
  const rows = useMemo(
    () => flatProjectRows(groups, (tab) => -priorityRank(boostedLevel(tab, now, boostContext))),
    [groups, now, boostContext],
  );
  if (rows.length === 0) return null;
  return (
    <ul className="flat-project-list" aria-label="Project sessions">
      {rows.map((row) => (
        <MemberScopes key={`${row.member.key}:${row.tab.id}`} member={row.member}>
          <WorkspaceSessionRow tab={row.tab} member={row.member} projectName={row.projectName} />
        </MemberScopes>
      ))}
    </ul>
  );
}
