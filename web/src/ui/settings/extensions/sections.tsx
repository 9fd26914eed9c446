// The Extensions page's sections: Claude's MCP servers, plugins, hooks and settings with their
// details, and Codex's read-outs. Each draws the merged list; the details act on the picked
// machine only.

import type { ReactNode } from 'react';
import type { ControlRequester } from '../../../core/controlRequester';
import type { DaemonInfo } from '../../../core/hello';
import { visibleControls } from '../../../core/text';
import { scopeDenial } from '../../../core/trust';
import {
  notOnMachine,
  rowHasOn,
  type ExtensionsAcross,
  extensionKey,
} from '../../../settings/across';
import type {
  ExtensionPlugin,
  ExtensionScope,
  ExtensionServer,
  ExtensionsList,
} from '../../../settings/extensions';
import {
  hookEvents,
  hookMeta,
  hookText,
  homeOfUserScope,
  metaId,
  permissionGroups,
  pluginMeta,
  scopeLabel,
  serverMeta,
  shortenHome,
  utcDate,
} from '../../../settings/extensionViews';
import {
  extraGroups,
  extraServer,
  statusByName,
  statusWords,
  switchedRow,
  type ExtraGroup,
  type McpStatusRow,
} from '../../../settings/mcp/mcpStatus';
import { useMcpStats } from '../../../settings/mcp/useMcpStats';
import { useMcpStatus, type McpStatusView } from '../../../settings/mcp/useMcpStatus';
import { useSecondClock } from '../../kit/secondClock';
import { VendorGlyph } from '../../marks/marks';
import {
  McpStatusBar,
  McpStatusDot,
  McpStatusLine,
  mcpOption,
  RecentCalls,
  ServerGlyph,
} from './mcpParts';
import { CopyMcpAction } from './CopyMcpAction';
import { CopySkillAction } from './CopySkillAction';
import { McpServerActions, McpSwitchAction } from './McpServerActions';
import { ClaudeToolMachineSwitch, DetailFields, MachineCells, OptionList } from './parts';

/** What every section draws from. */
export interface SectionSource {
  list: ExtensionsList;
  /** Null with one machine listed: rows name no machines. */
  across: ExtensionsAcross | null;
  pickedId: string | null;
  pickedName: string;
  requester: ControlRequester | null;
  hello: DaemonInfo | null;
  /** The workspace the picked machine is read for: only on the active machine. */
  workspaceId: string | null;
  strip: ReactNode;
  /** The title every row carries while the pane cannot be left. */
  refusal?: string;
  onCopied: () => void;
}

const rowOf = (source: SectionSource, key: string) => source.across?.rowFor(key);

export const serverKey = (scope: ExtensionScope, name: string) => `${scope.scope}:${name}`;
export const pluginKey = (scope: ExtensionScope, name: string) => `${scope.scope}:${name}`;

function ScopeHeading({ scope }: { scope: ExtensionScope }) {
  return <h3 className="ext-scope-heading">{scopeLabel(scope)}</h3>;
}

export function Empty({ children }: { children: ReactNode }) {
  return <p className="ext-empty">{children}</p>;
}

// ---- MCP ---------------------------------------------------------------------------------------

/** The requester the MCP status is asked through: only with this device's "machine" scope. */
const statusRequester = (source: SectionSource) =>
  source.requester !== null && scopeDenial(source.hello, 'machine') === null
    ? source.requester
    : null;

interface McpEntry {
  key: string;
  server: ExtensionServer;
  /** Null for a row only the status knows. */
  scope: ExtensionScope | null;
}

/** The MCP section: the status bar, each scope's servers, the status-only groups, the detail. */
export function McpSection(props: {
  source: SectionSource;
  picked: string | null;
  onPick: (key: string) => void;
  /** What heads the detail: the strip and where the status is checked. */
  detailStrip: ReactNode;
  /** The fleet share of a user-scope server. */
  share?: (server: ExtensionServer) => ReactNode;
}) {
  const { source } = props;
  const mcp = useMcpStatus(statusRequester(source), source.workspaceId, true, 'claude');
  const byName = statusByName(mcp.status);
  const extras = extraGroups(mcp.status, source.list.scopes);
  const entries: McpEntry[] = [
    ...source.list.scopes.flatMap((scope) =>
      scope.mcp.map((server) => ({ key: serverKey(scope, server.name), server, scope })),
    ),
    ...extras.flatMap((g) =>
      g.rows.map((row) => ({ key: extraKey(row.name), server: extraServer(row), scope: null })),
    ),
  ];
  const chosen = entries.find((e) => e.key === props.picked) ?? entries[0];
  const bar = (
    <McpStatusBar
      state={mcp}
      error={mcp.failure ?? mcp.status?.error ?? null}
      onRefresh={() => {
        mcp.refresh();
        source.onCopied();
      }}
    />
  );
  const list = (
    <McpList
      source={source}
      status={byName}
      extras={extras}
      picked={chosen?.key ?? null}
      onPick={props.onPick}
    />
  );
  if (chosen === undefined)
    return (
      <div className="ext-full">
        {source.strip}
        {bar}
        {list}
      </div>
    );
  return (
    <div className="ext-split">
      <div className="ext-list">
        {bar}
        {list}
      </div>
      <ServerDetail
        source={{ ...source, strip: props.detailStrip }}
        scope={chosen.scope}
        server={chosen.server}
        status={byName.get(chosen.server.name)}
        mcp={mcp}
        {...(props.share !== undefined && chosen.scope?.scope === 'user'
          ? { share: props.share(chosen.server) }
          : {})}
      />
    </div>
  );
}

export const extraKey = (name: string) => `extra:${name}`;

export function McpList(props: {
  source: SectionSource;
  status: ReadonlyMap<string, McpStatusRow>;
  extras: readonly ExtraGroup[];
  picked: string | null;
  onPick: (key: string) => void;
}) {
  const { source } = props;
  const refusal = source.refusal !== undefined ? { refusal: source.refusal } : {};
  return (
    <>
      {source.list.scopes.map((scope) => (
        <section key={scope.scope} className="ext-scope">
          <ScopeHeading scope={scope} />
          {scope.mcp.length === 0 ? (
            <Empty>No MCP servers in this scope.</Empty>
          ) : (
            <OptionList
              label={`MCP servers · ${scopeLabel(scope)}`}
              picked={props.picked}
              onPick={props.onPick}
              {...refusal}
              options={scope.mcp.map((server) =>
                mcpOption(
                  serverKey(scope, server.name),
                  server,
                  props.status.get(server.name),
                  <MachineCells
                    row={rowOf(
                      source,
                      extensionKey({
                        vendor: 'claude',
                        kind: 'mcp',
                        scope: scope.scope,
                        name: server.name,
                      }),
                    )}
                  />,
                ),
              )}
            />
          )}
        </section>
      ))}
      {props.extras.map((group) => (
        <section key={group.kind} className="ext-scope" data-extra={group.kind}>
          <h3 className="ext-scope-heading">{group.label}</h3>
          <OptionList
            label={`MCP servers · ${group.label}`}
            picked={props.picked}
            onPick={props.onPick}
            {...refusal}
            options={group.rows.map((row) => mcpOption(extraKey(row.name), extraServer(row), row))}
          />
        </section>
      ))}
    </>
  );
}

export function ServerDetail(props: {
  source: SectionSource;
  /** Null for a server only the status knows. */
  scope: ExtensionScope | null;
  server: ExtensionServer;
  status: McpStatusRow | undefined;
  mcp: McpStatusView;
  /** The fleet share, for a user-scope server. */
  share?: ReactNode;
}) {
  const { source, scope, server } = props;
  const row =
    scope === null
      ? undefined
      : source.across?.rowFor(
          extensionKey({ vendor: 'claude', kind: 'mcp', scope: scope.scope, name: server.name }),
        );
  const here = row === undefined || source.pickedId === null || rowHasOn(row, source.pickedId);
  const stats = useMcpStats(statusRequester(source), true);
  const now = useSecondClock(() => stats !== null);
  return (
    <div className="ext-detail" data-testid="server-detail">
      {source.strip}
      <div className="ext-detail-head">
        <h3 className="ext-detail-title">
          <ServerGlyph server={server} /> {server.name}
        </h3>
        <p className="ext-detail-description">{serverMeta(server)}</p>
      </div>
      {server.error !== undefined && (
        <p className="ext-error" role="alert">
          {server.error}
        </p>
      )}
      <McpStatusLine row={props.status} />
      {here && (
        <McpServerActions
          key={`${props.mcp.link ?? ''}:${source.workspaceId ?? ''}:${scope?.scope ?? ''}:${server.name}`}
          request={statusRequester(source)}
          workspaceId={source.workspaceId}
          server={server}
          configScope={scope?.scope ?? null}
          row={props.status}
          status={props.mcp}
          onListChanged={source.onCopied}
        />
      )}
      {here && props.share}
      {scope === null ? null : here ? (
        <ClaudeToolMachineSwitch
          key={`${source.pickedId ?? ''}:${server.name}`}
          requester={source.requester}
          hello={source.hello}
          row={{ kind: 'server', name: server.name, claudeOn: true }}
        />
      ) : (
        <p className="ext-note">{notOnMachine(server.name, source.pickedName)}</p>
      )}
      <DetailFields
        fields={[
          ['command', server.command],
          ['args', server.args?.join(' ')],
          ['url', server.url],
          ['transport', server.transport],
          ['scope', scope?.scope],
        ]}
      />
      {scope !== null && (
        <>
          <h4 className="ext-block-heading">Environment</h4>
          {(server.env_names ?? []).length === 0 ? (
            <p className="ext-note">This server is started with no environment of its own.</p>
          ) : (
            <ul className="ext-names">
              {server.env_names?.map((name) => (
                <li key={name}>
                  <code>{name}</code>
                </li>
              ))}
            </ul>
          )}
        </>
      )}
      <RecentCalls name={server.name} stats={stats} now={now} />
    </div>
  );
}

// ---- plugins -----------------------------------------------------------------------------------

export function PluginList(props: {
  source: SectionSource;
  picked: string | null;
  onPick: (key: string) => void;
}) {
  const { source } = props;
  return (
    <>
      {source.list.scopes.map((scope) => (
        <section key={scope.scope} className="ext-scope">
          <ScopeHeading scope={scope} />
          {scope.plugins.length === 0 ? (
            <Empty>No plugins in this scope.</Empty>
          ) : (
            <OptionList
              label={`Plugins · ${scopeLabel(scope)}`}
              picked={props.picked}
              onPick={props.onPick}
              {...(source.refusal !== undefined ? { refusal: source.refusal } : {})}
              options={scope.plugins.map((plugin) => {
                const key = pluginKey(scope, plugin.name);
                return {
                  key,
                  label: plugin.name,
                  meta: pluginMeta(plugin),
                  trailing: (
                    <MachineCells
                      row={rowOf(
                        source,
                        extensionKey({
                          vendor: 'claude',
                          kind: 'plugin',
                          scope: scope.scope,
                          name: plugin.name,
                        }),
                      )}
                    />
                  ),
                };
              })}
            />
          )}
        </section>
      ))}
    </>
  );
}

export function PluginDetail(props: {
  source: SectionSource;
  scope: ExtensionScope;
  plugin: ExtensionPlugin;
  /** The plugin's share with the fleet, for the user scope. */
  share?: ReactNode;
}) {
  const { source, scope, plugin } = props;
  const fields: [string, string | undefined][] = [
    ['version', plugin.version],
    ['state', plugin.enabled === undefined ? undefined : plugin.enabled ? 'on' : 'off'],
    ['source', plugin.source],
    ['install path', plugin.install_path],
    ['installed', plugin.installed_at === undefined ? undefined : utcDate(plugin.installed_at)],
    ['updated', plugin.updated_at === undefined ? undefined : utcDate(plugin.updated_at)],
    ['author', plugin.author],
    ['homepage', plugin.homepage],
  ];
  const onlyScope = fields.every(([, v]) => v === undefined) && plugin.description === undefined;
  const row = source.across?.rowFor(
    extensionKey({ vendor: 'claude', kind: 'plugin', scope: scope.scope, name: plugin.name }),
  );
  const here = row === undefined || source.pickedId === null || rowHasOn(row, source.pickedId);
  return (
    <div className="ext-detail" data-testid="plugin-detail">
      {source.strip}
      <div className="ext-detail-head">
        <h3 className="ext-detail-title">{plugin.name}</h3>
        {plugin.description !== undefined && (
          <p className="ext-detail-description">{plugin.description}</p>
        )}
      </div>
      {here ? (
        <ClaudeToolMachineSwitch
          key={`${source.pickedId ?? ''}:${plugin.name}`}
          requester={source.requester}
          hello={source.hello}
          row={{ kind: 'plugin', name: plugin.name, claudeOn: plugin.enabled !== false }}
        />
      ) : (
        <p className="ext-note">{notOnMachine(plugin.name, source.pickedName)}</p>
      )}
      {here && props.share}
      <DetailFields fields={[...fields, ['scope', scope.scope]]} />
      {onlyScope && (
        <p className="ext-note">
          This machine knows the plugin is installed and nothing else about it.
        </p>
      )}
      {(
        [
          ['Skills', plugin.skills],
          ['Commands', plugin.commands],
        ] as const
      ).map(
        ([label, names]) =>
          names !== undefined &&
          names.length > 0 && (
            <div key={label}>
              <h4 className="ext-block-heading">{`${label} (${names.length})`}</h4>
              <ul className="ext-names">
                {names.map((name) => (
                  <li key={name}>{name}</li>
                ))}
              </ul>
            </div>
          ),
      )}
    </div>
  );
}

// ---- hooks and settings ------------------------------------------------------------------------

function SettingsError({ scope }: { scope: ExtensionScope }) {
  if (scope.settings_error === undefined) return null;
  return (
    <p className="ext-error" role="alert">
      {scope.settings_error}
    </p>
  );
}

export function HooksSection({ list }: { list: ExtensionsList }) {
  return (
    <>
      {list.scopes.map((scope) => {
        const events = hookEvents(scope);
        return (
          <section key={scope.scope} className="ext-scope">
            <ScopeHeading scope={scope} />
            <SettingsError scope={scope} />
            {events.length === 0 ? (
              <Empty>No hooks in this scope.</Empty>
            ) : (
              events.map(({ event, rows }) => (
                <div key={event} className="ext-hook-event">
                  <h4 className="ext-block-heading">{event}</h4>
                  <ul className="ext-rows">
                    {rows.map((row, i) => (
                      <li key={i} className="ext-row">
                        <span className="ext-option-text">
                          <code className="ext-option-label">{hookText(row)}</code>
                          <span className="ext-option-meta">{hookMeta(row)}</span>
                        </span>
                        {row.local === true && <span className="ext-tag">local</span>}
                      </li>
                    ))}
                  </ul>
                </div>
              ))
            )}
          </section>
        );
      })}
    </>
  );
}

export function RefusedSection({ scope }: { scope: ExtensionScope }) {
  const refused = scope.refused ?? [];
  if (refused.length === 0) return null;
  return (
    <div className="ext-refused">
      <h4 className="ext-block-heading">{`Not loaded (${refused.length})`}</h4>
      <ul className="ext-rows">
        {refused.map((r, i) => (
          <li key={i} className="ext-row">
            <code>{`${r.kind} ${r.path}: ${r.reason}`}</code>
          </li>
        ))}
      </ul>
    </div>
  );
}

export function SettingsSection({ list }: { list: ExtensionsList }) {
  return (
    <>
      {list.scopes.map((scope) => {
        const groups = permissionGroups(scope.permissions);
        const settings = scope.settings;
        const env = scope.env_names ?? [];
        const nothing = settings === undefined && groups.length === 0 && env.length === 0;
        return (
          <section key={scope.scope} className="ext-scope">
            <ScopeHeading scope={scope} />
            <SettingsError scope={scope} />
            {nothing && scope.settings_error === undefined && (
              <Empty>No settings file in this scope.</Empty>
            )}
            {settings !== undefined && (
              <DetailFields
                fields={[
                  ['model', settings.model],
                  ['status line', settings.status_line ? 'configured' : 'not configured'],
                ]}
              />
            )}
            {settings !== undefined && settings.keys.length > 0 && (
              <dl className="ext-fields">
                <div className="ext-field" data-wide>
                  <dt>also</dt>
                  <dd>{settings.keys.join(', ')}</dd>
                </div>
              </dl>
            )}
            {groups.map((group) => (
              <div key={group.label}>
                <h4 className="ext-block-heading">{`${group.label} (${group.rules.length})`}</h4>
                <ul className="ext-rows">
                  {group.rules.map((rule, i) => (
                    <li key={i} className="ext-row">
                      <code>{rule}</code>
                    </li>
                  ))}
                </ul>
              </div>
            ))}
            {scope.permissions?.truncated === true && (
              <p className="ext-note">Some rules are not shown.</p>
            )}
            {env.length > 0 && (
              <div>
                <h4 className="ext-block-heading">Environment names</h4>
                <ul className="ext-names">
                  {env.map((name) => (
                    <li key={name}>
                      <code>{name}</code>
                    </li>
                  ))}
                </ul>
              </div>
            )}
            <RefusedSection scope={scope} />
          </section>
        );
      })}
    </>
  );
}

// ---- Codex -------------------------------------------------------------------------------------

function CodexHeading({ list, scope }: { list: ExtensionsList; scope: ExtensionScope }) {
  const root = scope.codex?.root;
  return (
    <h3 className="ext-scope-heading">
      <VendorGlyph vendor="codex" decorative /> Codex
      {root !== undefined && root !== '' && (
        <span className="ext-scope-root"> · {shortenHome(root, homeOfUserScope(list))}</span>
      )}
    </h3>
  );
}

/** Codex's read-outs for one section; remounted by the page when the picked machine changes. */
export function CodexSection(props: { source: SectionSource; section: string }) {
  const { source, section } = props;
  const list = source.list;
  if (section === 'codex-mcp') return <CodexMcp source={source} />;
  if (section === 'codex-agents') {
    return (
      <section className="ext-scope">
        <h3 className="ext-scope-heading">
          <VendorGlyph vendor="codex" decorative /> Codex
        </h3>
        <ul className="ext-rows">
          {list.scopes.flatMap((scope) => {
            const agents = scope.codex?.agentsMd;
            if (agents === undefined || agents.path === '') return [];
            return [
              <li key={scope.scope} className="ext-row">
                {agents.present ? `AGENTS.md at ${agents.path}` : `No AGENTS.md at ${agents.path}`}
              </li>,
            ];
          })}
        </ul>
      </section>
    );
  }
  return (
    <>
      {list.scopes.map((scope) => {
        const codex = scope.codex;
        const kind = section === 'codex-skills' ? 'skills' : 'prompts';
        const rows = codex?.[kind];
        if (rows === undefined) return null;
        return (
          <section key={scope.scope} className="ext-scope">
            <CodexHeading list={list} scope={scope} />
            {kind === 'skills' && <CodexSkills source={source} scope={scope} />}
            {kind === 'prompts' &&
              (rows.length === 0 ? (
                <Empty>No prompts in this Codex home.</Empty>
              ) : (
                <ul className="ext-rows">
                  {(codex?.prompts ?? []).map((p) => (
                    <li key={p.name} className="ext-row">
                      <span className="ext-option-text">
                        <span className="ext-option-label">{p.name}</span>
                        {p.description !== undefined && (
                          <span className="ext-option-meta">{p.description}</span>
                        )}
                      </span>
                    </li>
                  ))}
                </ul>
              ))}
          </section>
        );
      })}
    </>
  );
}

/** Codex's MCP servers: its own status bar, then each home's rows with their status. */
function CodexMcp({ source }: { source: SectionSource }) {
  const mcp = useMcpStatus(statusRequester(source), source.workspaceId, true, 'codex');
  const byName = statusByName(mcp.status);
  return (
    <>
      <McpStatusBar
        state={mcp}
        error={mcp.failure ?? mcp.status?.error ?? null}
        onRefresh={mcp.refresh}
      />
      {source.list.scopes.map((scope) =>
        scope.codex?.mcp === undefined ? null : (
          <section key={scope.scope} className="ext-scope">
            <CodexHeading list={source.list} scope={scope} />
            <CodexServers source={source} scope={scope} status={byName} mcp={mcp} />
          </section>
        ),
      )}
    </>
  );
}

function CodexServers(props: {
  source: SectionSource;
  scope: ExtensionScope;
  status: ReadonlyMap<string, McpStatusRow>;
  mcp: McpStatusView;
}) {
  const { mcp } = props;
  const request = statusRequester(props.source);
  const { source, scope } = props;
  const servers = scope.codex?.mcp ?? [];
  if (servers.length === 0) return <Empty>No MCP servers in this Codex home.</Empty>;
  return (
    <ul className="ext-rows">
      {servers.map((server) => {
        const key = extensionKey({
          vendor: 'codex',
          kind: 'mcp',
          scope: scope.scope,
          name: server.name,
        });
        const row = source.across?.rowFor(key);
        const here =
          row === undefined || source.pickedId === null || rowHasOn(row, source.pickedId);
        const status = props.status.get(server.name);
        const words = statusWords(status);
        const id = metaId(key);
        return (
          <li key={server.name} className="ext-row">
            <McpStatusDot row={status} />
            <VendorGlyph vendor="codex" decorative />
            <span className="ext-option-text">
              <span className="ext-option-label">{server.name}</span>
              <span className="ext-option-meta" id={id}>
                {serverMeta(server)}
                {words !== null && ` · ${words}`}
                {status?.state === 'failed' &&
                  status.detail !== undefined &&
                  ` · ${visibleControls(status.detail)}`}
              </span>
              {status?.observed_at !== undefined && (
                <span className="ext-option-meta">
                  {`Last observed ${new Date(status.observed_at).toLocaleString()}`}
                </span>
              )}
            </span>
            <MachineCells row={row} />
            {!here && (
              <span className="ext-note">{notOnMachine(server.name, source.pickedName)}</span>
            )}
            {here && (
              <div
                className="mcp-row-actions"
                key={`${mcp.link ?? ''}:${source.workspaceId ?? ''}:${server.name}`}
              >
                {scope.scope === 'user' && server.error === undefined && (
                  <CopyMcpAction
                    request={request}
                    name={server.name}
                    source="codex"
                    link={mcp.link}
                    onCopied={source.onCopied}
                  />
                )}
                {status !== undefined && (
                  <McpSwitchAction
                    vendor="codex"
                    request={request}
                    row={status}
                    available={mcp.available}
                    link={mcp.link}
                    onSwitched={(enabled) => {
                      mcp.patch(switchedRow(status, enabled), 'machine');
                      mcp.refresh();
                    }}
                  />
                )}
              </div>
            )}
          </li>
        );
      })}
    </ul>
  );
}

function CodexSkills({ source, scope }: { source: SectionSource; scope: ExtensionScope }) {
  const skills = scope.codex?.skills ?? [];
  if (skills.length === 0) return <Empty>No skills in this Codex home.</Empty>;
  const own = skills.filter((s) => s.bundled !== true);
  const bundled = skills.filter((s) => s.bundled === true);
  const denial = scopeDenial(source.hello, 'machine');
  const rows = (list: typeof skills) => (
    <ul className="ext-rows">
      {list.map((skill) => {
        const key = extensionKey({
          vendor: 'codex',
          kind: 'skill',
          scope: scope.scope,
          name: skill.name,
        });
        return (
          <li key={skill.name} className="ext-row">
            <span className="ext-option-text">
              <span className="ext-option-label">{skill.name}</span>
              {skill.description !== undefined && (
                <span className="ext-option-meta">{skill.description}</span>
              )}
            </span>
            <MachineCells row={source.across?.rowFor(key)} />
            {scope.scope === 'user' && (
              <CopySkillAction
                requester={source.requester}
                name={skill.name}
                from="codex"
                to="claude"
                bundled={skill.bundled === true}
                onCopied={source.onCopied}
                denial={denial}
                editing={false}
                {...(source.across !== null ? { machineName: source.pickedName } : {})}
              />
            )}
          </li>
        );
      })}
    </ul>
  );
  return (
    <>
      {own.length > 0 && rows(own)}
      {bundled.length > 0 && (
        <>
          <h4 className="ext-block-heading">Bundled</h4>
          {rows(bundled)}
        </>
      )}
    </>
  );
}
