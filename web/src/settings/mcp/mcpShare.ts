// Sharing a Claude user MCP server with the fleet: which servers may be offered, what the share
// dialog shows of one (what it runs, the names whose values stay secret), the fleet's copy of it
// and the share request, which names the values the person marked plain.

import type { ControlRequester } from '../../core/controlRequester';
import type { ExtensionServer } from '../extensions';
import { capUsage } from '../share/capBudget';
import { readContentCopy, shareCapField, type ContentOutcome } from '../share/contentShare';
import type { MemberAsk } from '../../fleet/machinesWaiting';
import { askLine } from '../share/memberReports';
import type { NextStep } from '../share/nextSteps';
import { targetsMember, type ShareMachinesValue } from '../share/settingsShare';
import { readShareFleet as readFleet, type ShareFleet } from '../share/shareFleet';
import {
  MCP_WAITS_KEYS,
  MCP_WAITS_SECRETS,
  NOTHING_TO_DO,
  WAITS_APPROVAL,
} from '../share/shareWords';

export const MCP_PREFIX = 'cap.mcp.';
const SERVER_NAME = /^[A-Za-z0-9_-]{1,64}$/;

/** A server that may be shared: read without an error, over stdio, http or sse, with a field name. */
export const mcpShareable = (server: ExtensionServer): boolean =>
  server.error === undefined &&
  (server.transport === 'stdio' || server.transport === 'http' || server.transport === 'sse') &&
  SERVER_NAME.test(server.name) &&
  !/^tarvo/i.test(server.name);

/** What the server runs: the command and its arguments joined by blanks, else the URL. */
export const mcpRuns = (server: ExtensionServer): string =>
  server.transport === 'stdio'
    ? [server.command ?? '', ...(server.args ?? [])].join(' ')
    : (server.url ?? '');

/** The names whose values are secret unless marked plain: environment (stdio) or header names. */
export const mcpSecretNames = (server: ExtensionServer): string[] => [
  ...new Set((server.transport === 'stdio' ? server.env_names : server.header_names) ?? []),
];

/** The names to send as plain: only those still on the server; a name that appears later stays secret. */
export const plainToSend = (server: ExtensionServer, marked: ReadonlySet<string>): string[] =>
  mcpSecretNames(server).filter((n) => marked.has(n));

export interface McpShareFleet {
  fleet: ShareFleet;
  field: string;
  /** The machines the fleet's copy targets, or null without a copy. */
  shared: ShareMachinesValue | null;
  /** The live shared-tool fields and their encoded bytes. */
  usage: Map<string, number>;
  /** Bytes of the fleet's copy of this server, 0 without one. */
  existingBytes: number;
}

/** A "fleet.get" or share answer read for one server; null outside a fleet or when unreadable. */
export function readMcpShareFleet(
  reply: unknown,
  server: ExtensionServer,
  prefix: string = MCP_PREFIX,
): McpShareFleet | null {
  const fleet = readFleet(reply);
  return fleet === null ? null : mcpShareOf(fleet, server, prefix);
}

/** The same reading over a fleet already read. */
export function mcpShareOf(
  fleet: ShareFleet,
  server: ExtensionServer,
  prefix: string = MCP_PREFIX,
): McpShareFleet {
  const field = prefix + server.name;
  const usage = capUsage(fleet.fields);
  return {
    fleet,
    field,
    shared: readContentCopy(fleet.fields, field)?.machines ?? null,
    usage,
    existingBytes: usage.get(field) ?? 0,
  };
}

/** The definition the share would write, without the values the client cannot see, to size it. */
export function mcpValueEstimate(
  server: ExtensionServer,
  plain: readonly string[],
  machines: ShareMachinesValue,
  sharedFrom: string,
): Record<string, unknown> {
  const secrets = mcpSecretNames(server).filter((n) => !plain.includes(n));
  const runs =
    server.transport === 'stdio'
      ? { command: server.command ?? '', args: server.args ?? [], env: {} }
      : { url: server.url ?? '', headers: {} };
  return {
    transport: server.transport,
    ...runs,
    secrets,
    machines,
    shared_from: sharedFrom,
    shared_by: '',
  };
}

export function shareMcpServer(
  request: ControlRequester,
  server: ExtensionServer,
  plain: readonly string[],
  machines: ShareMachinesValue,
): Promise<ContentOutcome> {
  return shareCapField(request, MCP_PREFIX + server.name, {
    kind: 'mcp',
    name: server.name,
    plain: [...plain],
    machines,
  });
}

/**
 * What each targeted machine still has to do, by its report once that is about the definition the
 * share wrote (`asks`); until then what the kind implies: a stdio server waits for its approval
 * there, and every secret value is typed there. The sharing machine keeps its own server and has
 * nothing to do.
 */
export function mcpNextSteps(
  server: ExtensionServer,
  secrets: number,
  machines: ShareMachinesValue,
  members: ShareFleet['members'],
  sharingId: string | undefined,
  asks?: (machineId: string) => MemberAsk | undefined,
): NextStep[] {
  const approve = server.transport === 'stdio';
  const rows: NextStep[] = [];
  for (const m of members) {
    if (!targetsMember(machines, m.machineId)) continue;
    const own = m.machineId === sharingId;
    const keys = secrets > 0;
    const ask = own ? undefined : asks?.(m.machineId);
    // Settled there by its own report: nothing to list.
    if (ask === null) continue;
    const text =
      typeof ask === 'object'
        ? askLine(ask)
        : own
          ? NOTHING_TO_DO
          : approve && keys
            ? MCP_WAITS_SECRETS
            : approve
              ? WAITS_APPROVAL
              : keys
                ? MCP_WAITS_KEYS
                : NOTHING_TO_DO;
    rows.push({ machineId: m.machineId, name: m.name, text, muted: text === NOTHING_TO_DO });
  }
  return rows.some((r) => !r.muted) ? rows : [];
}
