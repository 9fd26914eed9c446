// A session's subagent lanes as the tree the HUD draws.

import type { SubagentInfo } from './feedState';

export interface SubagentNode extends SubagentInfo {
  children: SubagentNode[];
}

/** Lanes as a tree: a lane is a child only of a lane exactly one level up that it names. */
export function subagentTree(lanes: readonly SubagentInfo[]): SubagentNode[] {
  const nodes = lanes.map((lane): SubagentNode => ({ ...lane, children: [] }));
  const byTask = new Map<string, SubagentNode>();
  for (const node of nodes) if (!byTask.has(node.taskId)) byTask.set(node.taskId, node);
  const roots: SubagentNode[] = [];
  for (const node of nodes) {
    const parent = node.parentId !== null ? byTask.get(node.parentId) : undefined;
    // Depth strictly falls toward the root, so the result is always a tree.
    if (parent !== undefined && parent.depth === node.depth - 1) parent.children.push(node);
    else roots.push(node);
  }
  return roots;
}
