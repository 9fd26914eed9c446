// A project's icon: the favicon or application icon the daemon finds in the workspace's folder on
// its own machine, or a file picked in the workspace settings. Asked once per machine, workspace
// and choice for the life of the page; a project without one looks as it did without icons.

import { startTransition, useEffect, useState } from 'react';
import { FolderBrowser } from '../folderBrowser/FolderBrowser';
import type { RequestType } from '../../core/protocol';
import './projectIcon.css';

type Requester = (type: RequestType, params?: Record<string, unknown>) => Promise<unknown>;

/** The file types the icon picker offers. */
export const ICON_FILES = ['.png', '.ico', '.svg'] as const;
export const OUTSIDE_FOLDER = 'Pick a file inside the project folder.';
const ICON_TYPES = new Set([
  'image/png',
  'image/x-icon',
  'image/vnd.microsoft.icon',
  'image/svg+xml',
  'image/jpeg',
  'image/gif',
  'image/webp',
]);
const MAX_ICON_BYTES = 256 * 1024;
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

const NONE = null;
/** Machine id | workspace id | choice to a data URL, or null when none was found. */
const cache = new Map<string, string | null>();
const keyOf = (machineId: string, workspaceId: string, choice: string) =>
  `${machineId}|${workspaceId}|${choice}`;

/** Drops every cached icon (tests). */
export function forgetProjectIcons(): void {
  cache.clear();
}

/**
 * The data URL of an answer, or null: only a picture type the page draws, and base64 data of at
 * most 256 KiB, since a type holding ";" or "," would rewrite the URL.
 */
export function iconDataUrl(answer: unknown): string | null {
  if (typeof answer !== 'object' || answer === null) return null;
  const { mime, data } = answer as { mime?: unknown; data?: unknown };
  if (typeof mime !== 'string' || !ICON_TYPES.has(mime)) return null;
  if (typeof data !== 'string' || data === '' || data.length % 4 !== 0 || !BASE64.test(data))
    return null;
  const bytes = (data.length / 4) * 3 - (data.endsWith('==') ? 2 : data.endsWith('=') ? 1 : 0);
  if (bytes > MAX_ICON_BYTES) return null;
  return `data:${mime};base64,${data}`;
}

/** The icon's data URL, or null. "none" never asks; a refusal or a dropped line caches nothing. */
export function useProjectIcon(
  machineId: string,
  workspaceId: string,
  choice: string | undefined,
  request: Requester | null,
): string | null {
  const wanted = choice ?? '';
  const key = keyOf(machineId, workspaceId, wanted);
  const [answered, setAnswered] = useState<{ key: string; url: string | null } | null>(null);
  const cached = cache.get(key);
  useEffect(() => {
    if (wanted === 'none' || cache.has(key) || request === null) return undefined;
    let current = true;
    request('workspace.icon', { workspace_id: workspaceId }).then(
      (answer) => {
        const url = iconDataUrl(answer);
        cache.set(key, url ?? NONE);
        // Drawn as a transition: an icon is never worth interrupting the drawing of a frame.
        if (current) startTransition(() => setAnswered({ key, url }));
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [key, wanted, workspaceId, request]);
  if (wanted === 'none') return null;
  if (cached !== undefined) return cached;
  return answered?.key === key ? answered.url : null;
}

/** The icon as a decorative picture, or nothing; a picture that fails to load stays hidden. */
export function ProjectIcon(props: {
  machineId: string;
  workspaceId: string;
  choice?: string;
  request: Requester | null;
}) {
  const url = useProjectIcon(props.machineId, props.workspaceId, props.choice, props.request);
  const [failed, setFailed] = useState<string | null>(null);
  if (url === null || failed === url) return null;
  return (
    <img
      className="project-icon"
      src={url}
      alt=""
      aria-hidden="true"
      draggable={false}
      onError={() => setFailed(url)}
    />
  );
}

const slashes = (path: string) => path.replace(/\\/g, '/').replace(/\/+$/, '');

/** The picked file relative to the project folder, or null when it is not inside it. */
export function relativeIconPath(folder: string, picked: string): string | null {
  const base = slashes(folder);
  const file = slashes(picked);
  if (base === '' || !file.startsWith(`${base}/`)) return null;
  const rest = file.slice(base.length + 1);
  return rest === '' ? null : rest;
}

function stateWords(value: string): string {
  if (value === '') return 'Found automatically from the project folder';
  if (value === 'none') return 'No icon';
  return value;
}

/** The "Project icon" group of the workspace settings. */
export function ProjectIconField(props: {
  id: string;
  value: string;
  onChange: (value: string) => void;
  folder: string;
  request: Requester | null;
  machineId: string;
  disabled: boolean;
}) {
  const [browsing, setBrowsing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { request, folder } = props;
  return (
    <fieldset
      className="dialog-field workspace-dialog-group"
      aria-describedby={`${props.id}-state`}
    >
      <legend className="dialog-field-label">Project icon</legend>
      <span id={`${props.id}-state`} className="workspace-dialog-hint">
        {stateWords(props.value)}
      </span>
      <div className="workspace-dialog-buttons">
        {request !== null && folder !== '' && (
          <button
            type="button"
            className="button"
            aria-expanded={browsing}
            disabled={props.disabled}
            onClick={() => {
              setBrowsing(!browsing);
              setError(null);
            }}
          >
            Choose file
          </button>
        )}
        <button
          type="button"
          className="button"
          disabled={props.disabled || props.value === 'none'}
          onClick={() => props.onChange('none')}
        >
          No icon
        </button>
        <button
          type="button"
          className="button"
          disabled={props.disabled || props.value === ''}
          onClick={() => props.onChange('')}
        >
          Detect automatically
        </button>
      </div>
      {browsing && request !== null && (
        <FolderBrowser
          request={request}
          machineId={props.machineId}
          value={folder}
          accept={ICON_FILES}
          onPick={(path) => {
            const relative = relativeIconPath(folder, path);
            if (relative === null) {
              setError(OUTSIDE_FOLDER);
              return;
            }
            setError(null);
            setBrowsing(false);
            props.onChange(relative);
          }}
        />
      )}
      {error !== null && (
        <p className="dialog-field-error" role="alert">
          {error}
        </p>
      )}
    </fieldset>
  );
}
