// Walking a machine's real folders over "fs.list", laid out as a file manager: places beside a
// path bar, a filter and the folder's rows, with a foot naming the keys and the folder on screen.
// Every folder the person goes to is handed to the caller; the one the browser opens on was
// nobody's choice and is not. In file mode a folder is only somewhere to walk through and a file
// is the pick. Requests are never cancelled: a turn number makes the newest one the only answer
// that changes the screen.

import {
  useCallback,
  useEffect,
  useId,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
} from 'react';
import {
  driveKindLabel,
  filterFolderEntries,
  fsListParams,
  parentPath,
  parseFolderListing,
  parseTypedPath,
  pathSegments,
  readRecentFolders,
  recentPlaces,
  rememberFolder,
  type FolderEntry,
  type FolderListing,
} from '../../core/controlRequester';
import type { RequestType } from '../../core/protocol';
import { isApplePlatform } from '../../core/text';
import { usePreferences } from '../../settings/preferences';
import { RenameGlyph } from '../kit/glyphs';
import { DriveHint } from './DriveHint';
import { FolderList } from './FolderList';
import {
  addedWorkspaceName,
  FILTER_LABEL,
  HOME_PLACE,
  inUseLabel,
  NO_FOLDERS_HERE,
  noFilesHere,
  notAbsolute,
  OLD_DAEMON_FILES_HINT,
  PLACES_LABEL,
  TRUNCATED_NOTE,
  TYPE_PATH,
  UNREADABLE_LISTING,
  type ExistingWorkspace,
} from './folderTexts';
import './folderBrowser.css';

type Requester = (type: RequestType, params?: Record<string, unknown>) => Promise<unknown>;

export interface FolderBrowserProps {
  /** The control requester of the machine being browsed. */
  request: Requester;
  /** Keys the recent folders: one path means different things on two hosts. */
  machineId: string;
  /** What the caller's field holds; in file mode the current file, whose folder opens first. */
  value?: string;
  onPick: (path: string, holder: string | null) => void;
  /** Every folder shown, the first included. */
  onShown?: (path: string) => void;
  existing?: readonly ExistingWorkspace[];
  /** File extensions such as ".png"; non-empty turns on file mode. */
  accept?: readonly string[];
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** Acts on a single click; the later clicks of a double click would act again in the new folder. */
function once(event: MouseEvent, action: () => void): void {
  if (event.detail <= 1) action();
}

/** A change of machine opens the browser afresh, with that machine's recent folders. */
export function FolderBrowser(props: FolderBrowserProps) {
  return <Browser key={props.machineId} {...props} />;
}

function Browser(props: FolderBrowserProps) {
  const { request, machineId, existing } = props;
  const accept = props.accept ?? [];
  const fileMode = accept.length > 0;
  const { showHiddenFolders } = usePreferences();
  const ids = useId();

  const [listing, setListing] = useState<FolderListing | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [recent, setRecent] = useState<string[]>(() => readRecentFolders(machineId));
  const [home, setHome] = useState<string | null>(null);
  const [typing, setTyping] = useState<{ text: string; error: string | null } | null>(null);
  // The filter and the highlight belong to the listing they were set on: a new listing starts
  // unfiltered at the top as it is drawn, so a letter typed at once is not lost.
  const [filter, setFilter] = useState<{ of: FolderListing | null; text: string }>({
    of: null,
    text: '',
  });
  const [highlight, setHighlight] = useState<{ of: FolderListing | null; index: number }>({
    of: null,
    index: 0,
  });

  const turn = useRef(0);
  const inFlight = useRef<string | null | undefined>(undefined);
  const focusListNext = useRef(false);
  const listRef = useRef<HTMLDivElement>(null);
  const filterRef = useRef<HTMLInputElement>(null);
  const latest = useRef({ props, fileMode, accept, showHiddenFolders, existing });
  useEffect(() => {
    latest.current = { props, fileMode, accept, showHiddenFolders, existing };
  });

  /** Loads a folder (null: the daemon's default); true when it came on screen. */
  const load = useCallback(
    (path: string | null, chosen: boolean): Promise<boolean> => {
      const mine = ++turn.current;
      inFlight.current = path;
      const now = latest.current;
      const params = fsListParams(
        path ?? undefined,
        now.fileMode ? now.accept : undefined,
        now.showHiddenFolders,
      );
      return request('fs.list', params).then(
        (reply) => {
          if (turn.current !== mine) return false;
          inFlight.current = undefined;
          const next = parseFolderListing(reply);
          if (next === null) {
            setError(UNREADABLE_LISTING);
            return false;
          }
          setListing(next);
          setError(null);
          if (path === null) setHome(next.path);
          const { props: current, fileMode: files, existing: held } = latest.current;
          current.onShown?.(next.path);
          if (chosen) {
            setRecent(rememberFolder(machineId, next.path));
            if (!files) current.onPick(next.path, addedWorkspaceName(held, next.path));
          }
          return true;
        },
        (reason: unknown) => {
          if (turn.current !== mine) return false;
          inFlight.current = undefined;
          setError(messageOf(reason));
          return false;
        },
      );
    },
    [request, machineId],
  );

  // Opening: in file mode the folder above the current file, else (or when that fails) the
  // machine's default folder; neither is anybody's choice.
  useEffect(() => {
    const start = latest.current;
    const above = start.fileMode && start.props.value ? parentPath(start.props.value) : null;
    if (above !== null) {
      const opening = load(above, false);
      const asked = turn.current;
      void opening.then((shown) => {
        if (!shown && turn.current === asked) void load(null, false);
      });
    } else {
      void load(null, false);
    }
    return () => {
      // Whatever is still on its way is superseded.
      turn.current += 1;
    };
  }, [load]);

  // After Enter or Backspace on the list, the focus follows into the next folder's rows.
  useEffect(() => {
    if (!focusListNext.current || listing === null) return;
    focusListNext.current = false;
    const first = listRef.current?.querySelector<HTMLButtonElement>('button[tabindex="0"]');
    (first ?? listRef.current)?.focus();
  }, [listing]);

  const go = (path: string | null) => {
    if (inFlight.current === path) return;
    void load(path, true);
  };

  const allRows = (listing?.entries ?? []).filter((e) => fileMode || e.file !== true);
  const filterText = filter.of === listing ? filter.text : '';
  const rows = filterFolderEntries(allRows, filterText);
  const highlighted = highlight.of === listing ? highlight.index : 0;

  const open = (entry: FolderEntry, byKey: boolean) => {
    if (entry.file === true) {
      const folder = parentPath(entry.path);
      if (folder !== null) setRecent(rememberFolder(machineId, folder));
      props.onPick(entry.path, null);
      return;
    }
    if (byKey) focusListNext.current = true;
    go(entry.path);
  };

  const up = (byKey: boolean) => {
    if (listing?.parent === undefined) return;
    if (byKey) focusListNext.current = true;
    go(listing.parent);
  };

  const typeOnList = (letter: string) => {
    setFilter({ of: listing, text: filterText + letter });
    setHighlight({ of: listing, index: 0 });
    filterRef.current?.focus();
  };

  const onFilterKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'ArrowDown') {
      event.preventDefault();
      listRef.current?.querySelector<HTMLButtonElement>('button[tabindex="0"]')?.focus();
    } else if (event.key === 'Enter') {
      event.preventDefault();
      const row = rows[Math.min(highlighted, rows.length - 1)];
      if (row !== undefined) open(row, true);
    } else if (event.key === 'Escape' && filterText !== '') {
      // Only an empty filter lets Escape close the dialog.
      event.stopPropagation();
      event.nativeEvent.stopImmediatePropagation();
      setFilter({ of: listing, text: '' });
    }
  };

  const openTyping = () => setTyping({ text: listing?.path ?? '', error: null });

  const onRootKey = (event: KeyboardEvent) => {
    const mod = isApplePlatform() ? event.metaKey : event.ctrlKey;
    if (mod && !event.altKey && event.key.toLowerCase() === 'l') {
      event.preventDefault();
      openTyping();
    }
  };

  const onPathKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (typing === null) return;
    if (event.key === 'Enter') {
      event.preventDefault();
      const path = parseTypedPath(typing.text);
      if (path === null) {
        setTyping({ ...typing, error: notAbsolute(listing?.path ?? '') });
        return;
      }
      setTyping(null);
      go(path);
    } else if (event.key === 'Escape') {
      event.stopPropagation();
      event.nativeEvent.stopImmediatePropagation();
      setTyping(null);
    }
  };

  const onScreen = listing?.path ?? null;
  const segments = onScreen === null ? [] : pathSegments(onScreen);
  const places = recentPlaces(recent);
  const unmountedDrive = listing?.drive !== undefined && !listing.drive.mounted;
  const holderOnScreen =
    !fileMode && onScreen !== null ? addedWorkspaceName(existing, onScreen) : null;
  const chord = isApplePlatform() ? '⌘L' : 'Ctrl+L';

  return (
    <div className="folder-browser" onKeyDown={onRootKey}>
      <nav className="folder-browser-places" aria-label={PLACES_LABEL}>
        <span className="folder-browser-heading">{PLACES_LABEL}</span>
        <button
          type="button"
          className="folder-browser-place"
          aria-current={onScreen !== null && onScreen === home ? 'location' : undefined}
          title={home ?? undefined}
          onClick={(event) => once(event, () => go(null))}
        >
          {HOME_PLACE}
        </button>
        {places.length > 0 && <span className="folder-browser-heading">Recent</span>}
        {places.map((place) => (
          <button
            key={place.path}
            type="button"
            className="folder-browser-place"
            aria-current={place.path === onScreen ? 'location' : undefined}
            title={place.path}
            onClick={(event) => once(event, () => go(place.path))}
          >
            {place.label}
            {place.parent !== undefined && (
              <span className="folder-browser-quiet"> {place.parent}</span>
            )}
          </button>
        ))}
        {(listing?.drives?.length ?? 0) > 0 && (
          <span className="folder-browser-heading">Drives</span>
        )}
        {listing?.drives?.map((drive) => {
          const kind = driveKindLabel(drive.kind);
          return (
            <button
              key={drive.letter}
              type="button"
              className="folder-browser-place"
              aria-current={
                onScreen?.toUpperCase().startsWith(`${drive.letter}:`) ? 'location' : undefined
              }
              title={drive.path}
              onClick={(event) => once(event, () => go(drive.path))}
            >
              {drive.letter}:
              {kind !== null && <span className="folder-browser-quiet"> {kind}</span>}
            </button>
          );
        })}
      </nav>
      <div className="folder-browser-main">
        <div className="folder-browser-bar">
          {typing !== null ? (
            <div className="folder-browser-typed">
              <input
                autoFocus
                className="field dialog-input"
                aria-label={TYPE_PATH}
                aria-describedby={typing.error !== null ? `${ids}-typed-error` : undefined}
                value={typing.text}
                spellCheck={false}
                autoComplete="off"
                onChange={(event) => setTyping({ text: event.target.value, error: null })}
                onKeyDown={onPathKey}
                onBlur={() => setTyping(null)}
              />
              {typing.error !== null && (
                <span id={`${ids}-typed-error`} className="dialog-field-error" role="alert">
                  {typing.error}
                </span>
              )}
            </div>
          ) : (
            <>
              {listing?.parent !== undefined && (
                <button
                  type="button"
                  className="button folder-browser-up"
                  onClick={(event) => once(event, () => up(false))}
                >
                  Up
                </button>
              )}
              <ol className="folder-browser-path" aria-label="Path">
                {segments.length === 0 && <li>…</li>}
                {segments.map((segment, index) =>
                  index === segments.length - 1 ? (
                    <li key={segment.path} aria-current="location">
                      {segment.name}
                    </li>
                  ) : (
                    <li key={segment.path}>
                      <button
                        type="button"
                        className="folder-browser-segment"
                        aria-label={segment.path}
                        onClick={(event) => once(event, () => go(segment.path))}
                      >
                        {segment.name}
                      </button>
                    </li>
                  ),
                )}
              </ol>
              <button
                type="button"
                className="button folder-browser-pencil"
                aria-label={TYPE_PATH}
                title={`${TYPE_PATH} (${chord})`}
                onClick={openTyping}
              >
                <RenameGlyph size={13} />
              </button>
            </>
          )}
        </div>
        <div className="folder-browser-filter">
          <input
            ref={filterRef}
            className="field dialog-input"
            aria-label={FILTER_LABEL}
            placeholder={`${FILTER_LABEL}, or start typing`}
            value={filterText}
            spellCheck={false}
            autoComplete="off"
            onChange={(event) => {
              setFilter({ of: listing, text: event.target.value });
              setHighlight({ of: listing, index: 0 });
            }}
            onKeyDown={onFilterKey}
          />
          {filterText !== '' && (
            <span className="folder-browser-quiet" aria-live="polite">
              {rows.length} of {allRows.length}
            </span>
          )}
        </div>
        {!unmountedDrive && (
          <FolderList
            rows={rows}
            highlight={highlighted}
            onHighlight={(index) => setHighlight({ of: listing, index })}
            onOpen={open}
            onUp={() => up(true)}
            onType={typeOnList}
            value={props.value}
            fileMode={fileMode}
            existing={existing}
            listRef={listRef}
          />
        )}
        {error !== null && (
          <p className="dialog-field-error" role="alert">
            {error}
          </p>
        )}
        {unmountedDrive && listing?.drive !== undefined ? (
          <DriveHint drive={listing.drive} folder={listing.path} />
        ) : (
          listing !== null &&
          error === null &&
          allRows.length === 0 && (
            <p className="folder-browser-quiet">
              {fileMode ? noFilesHere(accept) : NO_FOLDERS_HERE}
            </p>
          )
        )}
        {fileMode && listing !== null && listing.files === undefined && (
          <p className="folder-browser-quiet">{OLD_DAEMON_FILES_HINT}</p>
        )}
        {listing?.truncated === true && <p className="folder-browser-quiet">{TRUNCATED_NOTE}</p>}
        <div className="folder-browser-foot">
          <span className="folder-browser-keys">
            <kbd>↑↓</kbd> move <kbd>⏎</kbd> open <kbd>⌫</kbd> up <kbd>{chord}</kbd> path
          </span>
          <span className="folder-browser-here" title={onScreen ?? undefined}>
            {onScreen ?? '…'}
          </span>
          {holderOnScreen !== null && (
            <span className="folder-browser-badge" data-kind="in-use">
              {inUseLabel(holderOnScreen)}
            </span>
          )}
        </div>
      </div>
    </div>
  );
}
