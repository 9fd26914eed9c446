// The chrome of an artifact pane, drawn by the app and never by the page: what made it, which
// version is on screen and where it stands with the artifact service, and the pane's actions.
// In the session header it fills the header's slots, so the pane keeps one header row;
// "inline" draws the same compact head inside the pane; "none" draws only the confirmation.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { writeText } from '../core/clipboard';
import { useScopeDenial } from '../hooks/scopes';
import { artifactUrl, openExternal } from '../platform/links';
import { ConfirmDialog } from '../ui/kit/DialogShell';
import { useLiveMenu, type ContextMenuItem } from '../ui/kit/ContextMenu';
import { ArtifactGlyph, CopyGlyph, GlobeGlyph, More } from '../ui/kit/glyphs';
import { useToasts } from '../ui/kit/toast';
import { useTopBarClaim, useTopBarHost } from '../ui/kit/topBarClaim';
import type { ArtifactRecord } from './artifactTypes';
import { LINK_ACCOUNT_FIRST, MADE_BY_AN_AGENT, NOT_UPLOADED_YET } from './artifactWords';
import { quotedTitle } from './shareNotice';
import { UploadPill } from './UploadPill';
import type { SwapNote } from './useArtifactPane';

export interface ChromeSlots {
  crumbs: HTMLElement | null;
  title: HTMLElement | null;
  actions: HTMLElement | null;
}

export type ArtifactChromePlace = { slots: ChromeSlots } | 'inline' | 'none';

export interface ArtifactChromeProps {
  place: ArtifactChromePlace;
  paneTitle: string;
  machineName: string;
  linked: boolean;
  record: ArtifactRecord | null;
  shown: { version: number; document: string } | null;
  note: SwapNote | null;
  onBackFromNote: () => void;
  onPickVersion: (version: number) => void;
  onPickPage: (path: string) => void;
  onDelete: () => Promise<void>;
  /** The Comments button; absent draws none. */
  comments?: { open: number; waiting: number; isOpen: boolean; toggle: () => void };
  /** The Data button, while the daemon offers page data. */
  data?: { rows: number; web: number; isOpen: boolean; toggle: () => void };
  /** Opens the artifact browser on this artifact; absent outside the app shell. */
  onShowInBrowser?: () => void;
}

export const SHOW_IN_BROWSER = 'Show in the artifact browser';

/** The Comments and Data buttons, with their counts as badges. */
function PanelButtons({ comments, data }: Pick<ArtifactChromeProps, 'comments' | 'data'>) {
  return (
    <>
      {data !== undefined && (
        <button
          type="button"
          className="pane-header-button pane-header-text artifact-panel-button"
          aria-pressed={data.isOpen}
          title={data.web > 0 ? `${data.web} from the web, not sent to the agent` : 'Data'}
          onClick={data.toggle}
        >
          Data
          {data.rows > 0 && <span className="artifact-badge">{data.rows}</span>}
          {data.web > 0 && (
            <span className="artifact-badge" data-tone="warning">
              {data.web} from the web
            </span>
          )}
        </button>
      )}
      {comments !== undefined && (
        <button
          type="button"
          className="pane-header-button pane-header-text artifact-panel-button"
          aria-pressed={comments.isOpen}
          title={
            comments.waiting > 0 ? `${comments.waiting} with text waiting for you` : 'Comments'
          }
          onClick={comments.toggle}
        >
          Comments
          {comments.open > 0 && <span className="artifact-badge">{comments.open}</span>}
          {comments.waiting > 0 && (
            <span className="artifact-badge" data-tone="warning">
              new
            </span>
          )}
        </button>
      )}
    </>
  );
}

export const DELETE_FAILED = 'The artifact could not be deleted';
export const LINK_COPIED = 'Link copied';
export const COPY_FAILED = 'The link could not be copied';

/** What the chrome derives from its inputs, apart from drawing. */
export function chromeFacts(
  props: Pick<ArtifactChromeProps, 'record' | 'shown' | 'paneTitle' | 'linked'>,
) {
  const { record, shown } = props;
  const current = record?.version ?? 0;
  const version =
    shown === null ? undefined : record?.versions.find((v) => v.version === shown.version);
  const pages = (version?.files ?? []).map((f) => f.path).filter((p) => /\.html$/i.test(p));
  const currentEntry = record?.versions.find((v) => v.version === current);
  const currentUpload = currentEntry?.upload.state ?? record?.upload;
  const notUploaded =
    record !== null && currentUpload !== undefined && currentUpload !== 'uploaded';
  const webWorks = props.linked && record !== null && !notUploaded;
  const webReason = webWorks ? null : props.linked ? NOT_UPLOADED_YET : LINK_ACCOUNT_FIRST;
  const title = record !== null && record.title !== '' ? record.title : props.paneTitle;
  return { current, version, pages, webWorks, webReason, title };
}

/** A button that opens its menu under itself. */
export function MenuButton({
  label,
  menuLabel,
  items,
  className,
  children,
  title,
}: {
  label: string;
  menuLabel: string;
  items: ContextMenuItem[];
  className: string;
  children: ReactNode;
  title?: string;
}) {
  const open = useLiveMenu(items);
  return (
    <button
      type="button"
      className={className}
      aria-label={label}
      aria-haspopup="menu"
      title={title ?? label}
      onClick={(event) => {
        const box = event.currentTarget.getBoundingClientRect();
        open({ at: { x: box.left, y: box.bottom }, label: menuLabel });
      }}
    >
      {children}
    </button>
  );
}

function IconButton({
  label,
  reason,
  onPress,
  children,
}: {
  label: string;
  reason?: string | null;
  onPress: (() => void) | undefined;
  children: ReactNode;
}) {
  const denied = reason !== undefined && reason !== null;
  const off = denied || onPress === undefined;
  return (
    <button
      type="button"
      className="pane-header-button"
      aria-label={label}
      title={denied ? reason : label}
      aria-disabled={off || undefined}
      onClick={off ? undefined : onPress}
    >
      {children}
    </button>
  );
}

export function ArtifactChrome(props: ArtifactChromeProps) {
  const { record, shown, note } = props;
  const facts = chromeFacts(props);
  const { current, version, pages, webReason, title } = facts;
  const toasts = useToasts();
  const denial = useScopeDenial('workspace');
  const [confirming, setConfirming] = useState(false);
  // On a phone the inline head is the app's top bar, claimed while the pane shows.
  const bar = useTopBarHost();
  const phone = props.place === 'inline' && bar !== null;
  const barItems = useRef<ContextMenuItem[]>([]);
  const [readBarItems] = useState(() => () => barItems.current);
  const owner = record?.owner?.title ?? '';
  const who = [owner, props.machineName].filter((p) => p !== '').join(' · ');
  useTopBarClaim(
    bar,
    phone
      ? {
          title,
          crumbs: [MADE_BY_AN_AGENT, who].filter((p) => p !== '').join(' · '),
          items: readBarItems,
        }
      : null,
  );

  const web = artifactUrl(record?.id ?? '');
  const share = () => void openExternal(`${web}?share`);
  const openWeb = () => void openExternal(web);
  const copy = () => {
    if (record === null) return;
    void writeText(record.url).then((ok) =>
      toasts.push(ok ? { title: LINK_COPIED } : { title: COPY_FAILED, tone: 'warn' }),
    );
  };
  const deleteItem: ContextMenuItem = {
    label: denial !== null ? `Delete artifact (${denial})` : 'Delete artifact',
    danger: true,
    disabled: denial !== null || record === null,
    onSelect: () => setConfirming(true),
  };
  const confirm = confirming ? (
    <ConfirmDialog
      title="Delete this artifact?"
      body={`Every kept version of ${quotedTitle({ id: record?.id ?? '', title })} is removed from this machine. This cannot be undone.`}
      confirmLabel="Delete"
      onCancel={() => setConfirming(false)}
      onConfirm={() => {
        setConfirming(false);
        props.onDelete().catch((error: unknown) =>
          toasts.push({
            title: DELETE_FAILED,
            detail: error instanceof Error ? error.message : String(error),
            tone: 'warn',
          }),
        );
      }}
    />
  ) : null;
  const webItems: ContextMenuItem[] = [
    {
      label: webReason !== null ? `Share on the web (${webReason})` : 'Share on the web',
      disabled: webReason !== null,
      onSelect: share,
    },
    {
      label: webReason !== null ? `Open in browser (${webReason})` : 'Open in browser',
      disabled: webReason !== null,
      onSelect: openWeb,
    },
    { label: 'Copy link', disabled: record === null, onSelect: copy },
  ];
  const { comments, data, onShowInBrowser } = props;
  const panelItems: ContextMenuItem[] = [
    ...(data !== undefined
      ? [
          {
            label: `Data${data.rows > 0 ? ` (${data.rows})` : ''}${data.web > 0 ? `, ${data.web} from the web` : ''}`,
            checked: data.isOpen,
            onSelect: data.toggle,
          },
        ]
      : []),
    ...(comments !== undefined
      ? [
          {
            label: `Comments${comments.open > 0 ? ` (${comments.open})` : ''}`,
            checked: comments.isOpen,
            onSelect: comments.toggle,
          },
        ]
      : []),
  ];
  const browserItems: ContextMenuItem[] =
    onShowInBrowser === undefined
      ? []
      : [{ label: SHOW_IN_BROWSER, disabled: record === null, onSelect: onShowInBrowser }];
  const menuItems = [
    ...panelItems,
    ...webItems,
    ...browserItems,
    { label: '', separator: true },
    deleteItem,
  ];
  useLayoutEffect(() => {
    barItems.current = menuItems;
  });
  if (props.place === 'none') return confirm;

  const older = shown !== null && shown.version < current;
  const versionPicker =
    record !== null && shown !== null ? (
      <MenuButton
        className="artifact-picker"
        label={`Version ${shown.version}${older ? ` of ${current}` : ''}`}
        menuLabel="Versions"
        items={[...record.versions].reverse().map((v) => ({
          label: [
            `Version ${v.version}`,
            ...(v.version === current ? ['Current'] : []),
            ...(v.version === record.last_opened_version ? ['Last opened by you'] : []),
          ].join(' · '),
          checked: v.version === shown.version,
          onSelect: () => props.onPickVersion(v.version),
        }))}
      >
        <span className="artifact-picker-version" data-old={older || undefined}>
          v{shown.version}
        </span>
        {older && <span className="artifact-picker-of">of {current}</span>}
      </MenuButton>
    ) : null;
  const pagePicker =
    shown !== null && pages.length > 1 ? (
      <MenuButton
        className="artifact-picker"
        label={`Page ${shown.document}`}
        menuLabel="Pages"
        items={pages.map((path) => ({
          label: path,
          checked: path === shown.document,
          onSelect: () => props.onPickPage(path),
        }))}
      >
        {shown.document.split('/').pop()}
      </MenuButton>
    ) : null;
  const upload = version?.upload;
  const pill =
    upload !== undefined ? <UploadPill state={upload.state} reason={upload.reason} /> : null;
  const swap =
    note !== null ? (
      <span className="artifact-swap-note" role="status">
        Version {note.version} published
        <button type="button" className="artifact-swap-back" onClick={props.onBackFromNote}>
          Back to v{note.back}
        </button>
      </span>
    ) : null;
  const crumbs = (
    <>
      <span className="artifact-made-by">{MADE_BY_AN_AGENT}</span>
      {who !== '' && <span className="artifact-made-who">{who}</span>}
    </>
  );
  const titleLine = (
    <>
      <span className="pane-header-name artifact-title" title={title}>
        {title}
      </span>
      {versionPicker}
      {pagePicker}
      {pill}
      {swap}
    </>
  );

  if (phone) {
    return (
      <>
        {bar.slot !== null &&
          createPortal(
            <span className="artifact-phone-pickers">
              {versionPicker}
              {pagePicker}
              {pill}
              {swap}
            </span>,
            bar.slot,
          )}
        {confirm}
      </>
    );
  }
  if (props.place === 'inline') {
    return (
      <div className="artifact-inline-head" role="group" aria-label="Artifact">
        <div className="artifact-inline-crumbs">{crumbs}</div>
        <div className="artifact-inline-title">
          <ArtifactGlyph size={14} />
          {titleLine}
          <span className="artifact-inline-actions">
            <PanelButtons comments={comments} data={data} />
            <MenuButton
              className="pane-header-button"
              label="Artifact actions"
              menuLabel="Artifact actions"
              items={menuItems}
            >
              <More />
            </MenuButton>
          </span>
        </div>
        {confirm}
      </div>
    );
  }

  const { slots } = props.place;
  const actions = (
    <>
      <PanelButtons comments={comments} data={data} />
      <button
        type="button"
        className="pane-header-button pane-header-text"
        title={webReason ?? 'Share on the web'}
        aria-disabled={webReason !== null || undefined}
        onClick={webReason !== null ? undefined : share}
      >
        Share
      </button>
      <IconButton label="Open in browser" reason={webReason} onPress={openWeb}>
        <GlobeGlyph />
      </IconButton>
      <IconButton label="Copy link" onPress={record !== null ? copy : undefined}>
        <CopyGlyph />
      </IconButton>
      <MenuButton
        className="pane-header-button"
        label="Artifact actions"
        menuLabel="Artifact actions"
        items={
          browserItems.length > 0
            ? [...browserItems, { label: '', separator: true }, deleteItem]
            : [deleteItem]
        }
      >
        <More />
      </MenuButton>
    </>
  );
  return (
    <>
      {slots.crumbs !== null && createPortal(crumbs, slots.crumbs)}
      {slots.title !== null && createPortal(titleLine, slots.title)}
      {slots.actions !== null && createPortal(actions, slots.actions)}
      {confirm}
    </>
  );
}
