// Settings > Extensions: what the agent CLIs on the listed machines would load, each entry drawn
// once with a cell per machine, and the details acting on the machine picked in the strip. The
// page always reads through the across-machines reader, one machine too, so a failed read is
// never worded as an old daemon. While a skill file is open in the editor with unsaved text, or
// being written, nothing that would unmount the editor goes ahead without asking.

import { useEffect, useState, type ReactNode } from 'react';
import { tooOld } from '../../../machines/fleetWords';
import {
  dropsList,
  extensionsAcross,
  machineConnectionKey,
  mcpCheckedOnLine,
  mergedExtensionsState,
  mergeExtensionLists,
  own,
  readExtensionsList,
  requesterOf,
  useAcrossLists,
  type AcrossEntry,
} from '../../../settings/across';
import { makeExtensionReader, makeExtensionWriter } from '../../../settings/extensionFiles';
import type { ExtensionServer, ExtensionsList } from '../../../settings/extensions';
import {
  extensionProviders,
  filterSkillRows,
  SKILL_SOURCES,
  extensionsSummary,
  sectionInView,
  sectionsFor,
  skillGroups,
  toggleSource,
  type ExtensionProvider,
  type SectionTab,
  type SkillSource,
} from '../../../settings/extensionViews';
import { publishExtensionsNote } from '../../../settings/extensionsNote';
import { setLeaveGuard } from '../../../settings/leaveGuard';
import { McpConnectionProvider } from '../../../settings/mcp/mcpConnection';
import {
  LEAVE_BODY,
  LEAVE_CONFIRM,
  LEAVE_TITLE,
  WRITING_REFUSAL,
} from '../../../settings/skillEditing';
import { ConfirmDialog, KEEP_EDITING } from '../../kit/DialogShell';
import { useTabList } from '../../kit/useTabList';
import { VendorGlyph } from '../../marks/marks';
import { MachineStrip } from '../../machines/MachineStrip';
import {
  CodexSection,
  Empty,
  HooksSection,
  McpSection,
  PluginDetail,
  PluginList,
  pluginKey,
  SettingsSection,
  type SectionSource,
} from './sections';
import { OptionList } from './parts';
import { SkillDetail } from './SkillDetail';
import { ContentShareAction } from './share/ContentShareAction';
import { McpShareAction } from './share/McpShareAction';
import { SettingsShareGate } from './share/SettingsShare';
import { BulkSelectGroup } from './share/BulkShare';
import { HookSelectGroup } from './share/HookShare';
import type { SkillEditorState } from './SkillEditor';
import { useFleetLinks } from '../../fleet/FleetLinksProvider';
import './extensions.css';

export interface ExtensionsPanelProps {
  compact: boolean;
  /** Every listed machine; the page reads each one's list. */
  entries: readonly AcrossEntry[];
  activeId: string | null;
  /** The active machine's workspace in view, sent to that machine only. */
  workspaceId: string | null;
  /** Bumped by the host to read every list again. */
  revision?: number;
  /** Opens a machine's own page in Settings, by its client id. */
  onOpenPage?: (clientId: string) => void;
  /** Whether that machine has a page to open. */
  canOpenPage?: (clientId: string) => boolean;
}

const PROVIDER_NAME: Record<ExtensionProvider, string> = { claude: 'Claude', codex: 'Codex' };

export function ExtensionProviderTabs(props: {
  providers: readonly ExtensionProvider[];
  value: ExtensionProvider;
  onPick: (p: ExtensionProvider) => void;
  refusal?: string;
}) {
  const tabs = useTabList({
    ids: props.providers,
    picked: props.value,
    onPick: (id) => props.onPick(id as ExtensionProvider),
    panelId: 'ext-body',
  });
  return (
    <div className="ext-tabs ext-provider-tabs" {...tabs.listProps} aria-label="Provider">
      {props.providers.map((p) => (
        <button
          key={p}
          type="button"
          className="ext-tab"
          title={p !== props.value ? props.refusal : undefined}
          {...tabs.tabProps(p)}
        >
          <VendorGlyph vendor={p} decorative />
          {PROVIDER_NAME[p]}
        </button>
      ))}
    </div>
  );
}

export function ExtensionSectionTabs(props: {
  tabs: readonly SectionTab[];
  value: string;
  onPick: (id: string) => void;
  refusal?: string;
}) {
  const tabs = useTabList({
    ids: props.tabs.map((t) => t.id),
    picked: props.value,
    onPick: props.onPick,
    panelId: 'ext-body',
  });
  return (
    <div className="ext-tabs ext-section-tabs" {...tabs.listProps} aria-label="Section">
      {props.tabs.map((t) => (
        <button
          key={t.id}
          type="button"
          className="ext-tab"
          title={t.id !== props.value ? props.refusal : undefined}
          {...tabs.tabProps(t.id)}
        >
          {t.label}
          <span className="ext-tab-count">{t.count}</span>
        </button>
      ))}
    </div>
  );
}

export function ExtensionsPanel(props: ExtensionsPanelProps) {
  const { entries, activeId, workspaceId } = props;
  const [localRevision, setLocalRevision] = useState(0);
  const revisionKey = JSON.stringify([props.revision ?? 0, localRevision, workspaceId]);
  const read = (entry: AcrossEntry) =>
    readExtensionsList(entry.requests, entry.id === activeId ? workspaceId : null);
  const lists = useAcrossLists<ExtensionsList>(entries, read, revisionKey);
  const offered = entries.filter(
    (e) => !dropsList(e) && own(lists, e.id)?.value !== undefined && e.daemon !== null,
  );
  const offeredIds = offered.map((e) => e.id);
  const [latched, setLatched] = useState<string | null>(null);
  // The active machine is picked first: while its list is still on its way, another machine's
  // earlier answer is not picked (and kept) in its place.
  const activeEntry = activeId === null ? undefined : entries.find((e) => e.id === activeId);
  const activeState = activeId === null ? undefined : own(lists, activeId)?.state;
  const activePending =
    activeEntry !== undefined &&
    !dropsList(activeEntry) &&
    activeEntry.conn === 'connected' &&
    activeEntry.daemon !== null &&
    (activeState === undefined || activeState === 'idle' || activeState === 'loading');
  const fallback =
    activeId !== null && (offeredIds.includes(activeId) || activePending)
      ? activeId
      : (offeredIds[0] ?? activeId);
  const pickedId = latched !== null && offeredIds.includes(latched) ? latched : fallback;
  if (pickedId !== latched && pickedId !== null && offeredIds.includes(pickedId))
    setLatched(pickedId);
  const pickedEntry = entries.find((e) => e.id === pickedId) ?? null;
  const pickedList = pickedId === null ? undefined : own(lists, pickedId);
  const several = entries.length > 1;

  const merged = mergeExtensionLists(
    pickedList?.value,
    entries
      .filter((e) => e.id !== pickedId && !dropsList(e))
      .flatMap((e) => {
        const value = own(lists, e.id)?.value;
        return value === undefined ? [] : [value];
      }),
  );
  const state = mergedExtensionsState(entries, lists);
  // The summary outlives the page, for the phone's Settings row.
  const summary = merged === undefined ? undefined : extensionsSummary(merged);
  useEffect(() => {
    if (summary !== undefined) publishExtensionsNote(summary);
  }, [summary]);
  const across = several ? extensionsAcross(entries, lists) : null;

  const connected =
    pickedEntry !== null && pickedEntry.conn === 'connected' && !dropsList(pickedEntry);
  const requester = connected ? requesterOf(pickedEntry.requests) : null;
  const fileWorkspace = pickedId === activeId ? workspaceId : null;
  const reader = makeExtensionReader(requester, fileWorkspace);
  const writer = makeExtensionWriter(requester, fileWorkspace);
  const hello = pickedEntry?.daemon ?? pickedList?.hello ?? null;
  const pickedName = pickedEntry?.name ?? 'this machine';
  const hellos = entries.map((e) => e.daemon);
  // A share's next steps open a member's page: members are named by their daemon ids.
  const clientIdOf = (daemonId: string) =>
    entries.find((e) => e.daemon?.machineId === daemonId)?.id;
  const { onOpenPage, canOpenPage } = props;
  // The settings screen's fleet links open a member's page; this panel's own handles otherwise.
  const links = useFleetLinks();
  const canOpen = (daemonId: string) => {
    if (links.open(daemonId) !== null) return true;
    const id = clientIdOf(daemonId);
    return id !== undefined && onOpenPage !== undefined && (canOpenPage?.(id) ?? true);
  };
  const onOpen = (daemonId: string) => {
    const go = links.open(daemonId);
    if (go !== null) return go();
    const id = clientIdOf(daemonId);
    if (id !== undefined) onOpenPage?.(id);
  };
  const pickedUserScope = pickedList?.value?.scopes.find((s) => s.scope === 'user');
  const shareItem = (
    kind: 'skill' | 'plugin',
    name: string,
    description?: string,
    folder?: string,
  ) => (
    <ContentShareAction
      key={`${pickedId ?? ''}:${kind}:${name}`}
      requester={requester}
      hello={hello}
      kind={kind}
      name={name}
      {...(description !== undefined ? { description } : {})}
      {...(folder !== undefined ? { folder } : {})}
      canOpen={canOpen}
      onOpen={onOpen}
      hellos={hellos}
    />
  );
  const shareServer = (server: ExtensionServer) => (
    <McpShareAction
      key={`${pickedId ?? ''}:mcp:${server.name}`}
      request={requester}
      hello={hello}
      server={server}
      canOpen={canOpen}
      onOpen={onOpen}
      hellos={hellos}
    />
  );
  // The MCP status and copy state of the picked machine retire with its connection.
  const mcpConnection =
    pickedEntry !== null && pickedEntry.daemon !== null
      ? `${machineConnectionKey(pickedEntry.id, pickedEntry.daemon)}:${pickedEntry.conn}`
      : null;

  // Page state: provider, the section per provider, the picks.
  const [provider, setProvider] = useState<ExtensionProvider>('claude');
  const [sectionOf, setSectionOf] = useState<Partial<Record<ExtensionProvider, string>>>({});
  const [pickedServer, setPickedServer] = useState<string | null>(null);
  const [pickedPlugin, setPickedPlugin] = useState<string | null>(null);
  const [pickedSkill, setPickedSkill] = useState<string | null>(null);
  const [query, setQuery] = useState('');
  const [sources, setSources] = useState<SkillSource[]>([]);
  const [editorKey, setEditorKey] = useState<string | null>(null);
  const [editor, setEditor] = useState<SkillEditorState>({ dirty: false, busy: false });
  const [pending, setPending] = useState<{ run: () => void } | null>(null);

  const editorOpen = editorKey !== null;
  const busy = editorOpen && editor.busy;
  const refusal = busy ? WRITING_REFUSAL : undefined;
  const closeEditor = () => {
    setEditorKey(null);
    setEditor({ dirty: false, busy: false });
  };

  /** Runs `action` now when the editor may go; asks first when it holds unsaved text. */
  const guard = (action: () => void): boolean => {
    if (!editorOpen) return false;
    if (editor.busy) return true;
    if (editor.dirty) {
      setPending({
        run: () => {
          closeEditor();
          action();
        },
      });
      return true;
    }
    closeEditor();
    return false;
  };
  const leave = (action: () => void) => {
    if (!guard(action)) action();
  };
  useEffect(() => setLeaveGuard(guard));

  const onCopied = () => setLocalRevision((n) => n + 1);

  const strip: ReactNode =
    offered.length >= 2 && pickedId !== null ? (
      <MachineStrip
        options={offered.map((e) => ({ id: e.id, name: e.name }))}
        value={pickedId}
        onChange={(id) => leave(() => setLatched(id))}
      />
    ) : null;

  const head = (tabs: ReactNode) => (
    <div className="ext-head">
      <nav className="ext-breadcrumb" aria-label="Breadcrumb">
        <span>Settings</span>
        <span aria-hidden="true"> › </span>
        <span aria-current="page">Extensions</span>
      </nav>
      <h2 className="settings-panel-title">Extensions</h2>
      {tabs}
    </div>
  );
  const notConnected = across?.notConnected ?? 0;
  const notConnectedLine =
    several && notConnected > 0 ? (
      <p className="ext-quiet">
        {notConnected === 1
          ? '1 machine is not connected.'
          : `${notConnected} machines are not connected.`}
      </p>
    ) : null;

  const wrap = (body: ReactNode) => (
    <div
      className="settings-panel ext-panel"
      data-panel="extensions"
      data-compact={props.compact || undefined}
    >
      {body}
    </div>
  );

  if (state.status !== 'ready' || merged === undefined) {
    const unsupportedName =
      entries.find((e) => own(lists, e.id)?.state === 'unsupported')?.name ?? 'this machine';
    const line =
      state.status === 'unsupported' ? (
        <p className="ext-status">{tooOld(unsupportedName)}</p>
      ) : state.status === 'failed' ? (
        <div className="ext-failed" role="alert">
          {state.failures.map((f) => (
            <p
              key={f.machineId}
              className="ext-error"
            >{`${f.machineName} could not be read: ${f.error}`}</p>
          ))}
          <button type="button" className="button" onClick={onCopied}>
            Read again
          </button>
        </div>
      ) : (
        <p className="ext-status" role="status">
          Reading this machine&rsquo;s extensions…
        </p>
      );
    return wrap(
      <>
        {head(null)}
        {line}
        {notConnectedLine}
      </>,
    );
  }

  const list = merged;
  const providers = extensionProviders(list);
  const shownProvider = providers.includes(provider) ? provider : 'claude';
  const tabs = sectionsFor(list, shownProvider);
  const section = sectionInView(tabs, sectionOf[shownProvider]);
  const source: SectionSource = {
    list,
    across,
    pickedId,
    pickedName,
    requester,
    hello,
    workspaceId: fileWorkspace,
    strip,
    ...(refusal !== undefined ? { refusal } : {}),
    onCopied,
  };
  const pick = (set: (key: string) => void) => (key: string) => leave(() => set(key));
  const fullWidth = (content: ReactNode) => (
    <div className="ext-full">
      {strip}
      {content}
    </div>
  );

  const body = (() => {
    if (shownProvider === 'codex')
      return fullWidth(<CodexSection key={pickedId ?? ''} source={source} section={section} />);
    switch (section) {
      case 'mcp':
        return (
          <McpSection
            source={source}
            picked={pickedServer}
            onPick={pick(setPickedServer)}
            share={shareServer}
            detailStrip={
              <>
                {strip}
                {offered.length >= 2 && <p className="ext-quiet">{mcpCheckedOnLine(pickedName)}</p>}
              </>
            }
          />
        );
      case 'plugins': {
        const all = list.scopes.flatMap((scope) =>
          scope.plugins.map((plugin) => ({ scope, plugin })),
        );
        const chosen = all.find((x) => pluginKey(x.scope, x.plugin.name) === pickedPlugin);
        return (
          <div className="ext-split">
            <div className="ext-list">
              <BulkSelectGroup
                key={`${pickedId ?? ''}:plugins`}
                kind="plugin"
                requester={requester}
                hello={hello}
                hellos={hellos}
                items={(pickedUserScope?.plugins ?? []).map((p) => ({
                  kind: 'plugin' as const,
                  name: p.name,
                  ...(p.description !== undefined ? { description: p.description } : {}),
                }))}
                canOpen={canOpen}
                onOpen={onOpen}
              >
                <PluginList source={source} picked={pickedPlugin} onPick={pick(setPickedPlugin)} />
              </BulkSelectGroup>
            </div>
            {chosen === undefined ? (
              <div className="ext-detail">
                {strip}
                <Empty>Pick a plugin to see what it installed.</Empty>
              </div>
            ) : (
              <PluginDetail
                source={source}
                scope={chosen.scope}
                plugin={chosen.plugin}
                {...(chosen.scope.scope === 'user'
                  ? {
                      share: shareItem(
                        'plugin',
                        chosen.plugin.name,
                        chosen.plugin.description,
                        chosen.plugin.install_path,
                      ),
                    }
                  : {})}
              />
            )}
          </div>
        );
      }
      case 'skills': {
        const groups = skillGroups(list);
        const rows = groups.flatMap((g) => g.rows);
        const shown = filterSkillRows(rows, query, sources);
        const shownKeys = new Set(shown.map((r) => r.key));
        const chosen = rows.find((r) => r.key === pickedSkill);
        const hasCodex = providers.includes('codex');
        return (
          <div className="ext-split">
            <div className="ext-list">
              <BulkSelectGroup
                key={`${pickedId ?? ''}:skills`}
                kind="skill"
                requester={requester}
                hello={hello}
                hellos={hellos}
                items={(pickedUserScope?.skills ?? []).map((sk) => ({
                  kind: 'skill' as const,
                  name: sk.name,
                  ...(sk.description !== undefined ? { description: sk.description } : {}),
                }))}
                canOpen={canOpen}
                onOpen={onOpen}
              >
                <div className="ext-skill-filter">
                  <input
                    type="search"
                    className="ext-search"
                    aria-label="Search skills"
                    placeholder="Search skills"
                    value={query}
                    onChange={(event) => setQuery(event.currentTarget.value)}
                  />
                  <div className="ext-chips" role="group" aria-label="Sources">
                    {SKILL_SOURCES.map((s) => (
                      <button
                        key={s.id}
                        type="button"
                        className="ext-chip"
                        aria-pressed={sources.includes(s.id)}
                        onClick={() => setSources((on) => toggleSource(on, s.id))}
                      >
                        {s.label}
                      </button>
                    ))}
                  </div>
                </div>
                {rows.length > 0 && shown.length === 0 && (
                  <Empty>No skill matches this search.</Empty>
                )}
                {groups.map((group, i) => {
                  const visible = group.rows.filter((r) => shownKeys.has(r.key));
                  return (
                    <section key={`${group.label}:${i}`} className="ext-scope">
                      <h3 className="ext-scope-heading">{group.label}</h3>
                      {group.rows.length === 0 ? (
                        <Empty>No skills in this scope.</Empty>
                      ) : visible.length === 0 ? (
                        <Empty>No match in this scope.</Empty>
                      ) : (
                        <OptionList
                          label={`Skills · ${group.label}`}
                          picked={pickedSkill}
                          onPick={pick(setPickedSkill)}
                          {...(refusal !== undefined ? { refusal } : {})}
                          options={visible.map((r) => ({
                            key: r.key,
                            label: r.name,
                            ...(r.description !== undefined ? { meta: r.description } : {}),
                            trailing: undefined,
                          }))}
                        />
                      )}
                    </section>
                  );
                })}
              </BulkSelectGroup>
            </div>
            {chosen === undefined ? (
              <div className="ext-detail">
                {strip}
                <Empty>Pick a skill to read its file.</Empty>
              </div>
            ) : (
              <SkillDetail
                key={`${pickedId ?? ''}:${chosen.key}`}
                row={chosen}
                strip={strip}
                hello={hello}
                requester={requester}
                reader={reader}
                writer={writer}
                copyToCodex={hasCodex}
                {...(several ? { machineName: pickedName } : {})}
                onCopied={onCopied}
                editing={editorKey === chosen.key}
                editorDirty={editor.dirty || editor.busy}
                onEdit={() => setEditorKey(chosen.key)}
                onEditorClosed={closeEditor}
                onEditorState={setEditor}
                {...(chosen.source === 'user' && chosen.plugin === undefined
                  ? {
                      share: shareItem(
                        'skill',
                        chosen.name,
                        chosen.description,
                        pickedUserScope === undefined
                          ? undefined
                          : `${pickedUserScope.root}/skills/${chosen.name}`,
                      ),
                    }
                  : {})}
              />
            )}
          </div>
        );
      }
      case 'hooks':
        return fullWidth(
          <HookSelectGroup
            key={`${pickedId ?? ''}:hooks`}
            requester={requester}
            hello={hello}
            hellos={hellos}
            scope={pickedUserScope}
            canOpen={canOpen}
            onOpen={onOpen}
          >
            <HooksSection list={list} />
          </HookSelectGroup>,
        );
      default:
        return fullWidth(
          <SettingsShareGate
            scope={pickedUserScope}
            requester={requester}
            hello={hello}
            hellos={hellos}
            canOpen={canOpen}
            onOpen={onOpen}
            fallback={<SettingsSection list={list} />}
            rest={
              <SettingsSection
                list={{ ...list, scopes: list.scopes.filter((s) => s.scope !== 'user') }}
              />
            }
          />,
        );
    }
  })();

  return wrap(
    <>
      {head(
        <>
          {providers.length > 1 && (
            <ExtensionProviderTabs
              providers={providers}
              value={shownProvider}
              {...(refusal !== undefined ? { refusal } : {})}
              onPick={(p) => leave(() => setProvider(p))}
            />
          )}
          <ExtensionSectionTabs
            tabs={tabs}
            value={section}
            {...(refusal !== undefined ? { refusal } : {})}
            onPick={(id) => leave(() => setSectionOf((s) => ({ ...s, [shownProvider]: id })))}
          />
        </>,
      )}
      {notConnectedLine}
      <div id="ext-body" role="tabpanel" className="ext-body" data-section={section}>
        <McpConnectionProvider value={mcpConnection}>{body}</McpConnectionProvider>
      </div>
      {pending !== null && (
        <ConfirmDialog
          title={LEAVE_TITLE}
          body={LEAVE_BODY}
          confirmLabel={LEAVE_CONFIRM}
          cancelLabel={KEEP_EDITING}
          onCancel={() => setPending(null)}
          onConfirm={() => {
            const run = pending.run;
            setPending(null);
            run();
          }}
        />
      )}
    </>,
  );
}
