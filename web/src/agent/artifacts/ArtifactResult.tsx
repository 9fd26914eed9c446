// The artifact line under a finished tool row: what a publish made (or why it was refused), or
// the artifact links a tool's result lists.

import { useContext } from 'react';
import { useDispatchLink } from '../../hooks/useDispatchLink';
import {
  cachedPublishOf,
  publishRefusal,
  refusalText,
  rowArtifactIds,
  shortArtifactId,
  shortArtifactLink,
} from '../artifactRows';
import type { ToolRowData } from '../feedState';
import { CopyButton } from '../markdownView';
import { ArtifactTile } from './ArtifactsDrawer';
import { ArtifactsContext } from './sessionArtifacts';
import { AgentUploadPill } from './uploadWords';
import './artifactViews.css';

const LINK_TIP = '. Opens here in the app; Ctrl+click opens the web page in your browser.';

export function ArtifactResult({ row }: { row: ToolRowData }) {
  const artifacts = useContext(ArtifactsContext);
  const dispatch = useDispatchLink();
  if (!row.done) return null;
  const info = cachedPublishOf(row);
  if (info !== null) {
    const record = artifacts?.held.get(info.id);
    const open = () => (artifacts !== null ? artifacts.open(info.id) : dispatch(info.url));
    if (record !== undefined && info.version !== undefined && record.version > info.version)
      return (
        <div className="session-artifact-result" data-testid="artifact-result">
          <span>{`Version ${info.version} · now at version ${record.version}`}</span>
          <button
            type="button"
            className="button"
            title={`Opens the latest version, ${record.version}, like Open on every publish row.`}
            onClick={open}
          >
            Open
          </button>
        </div>
      );
    const title = record?.title || info.title || shortArtifactId(info.id);
    const version = record?.version ?? info.version;
    return (
      <div className="session-artifact-result" data-testid="artifact-result">
        <ArtifactTile small />
        <span className="session-artifact-title">{title}</span>
        {version !== undefined && <span className="session-artifact-version">v{version}</span>}
        <a
          className="agent-link"
          href={info.url}
          title={`${info.url}${LINK_TIP}`}
          onClick={(event) => {
            event.preventDefault();
            dispatch(info.url, { web: event.ctrlKey || event.metaKey });
          }}
        >
          {shortArtifactLink(info.id)}
        </a>
        <CopyButton text={info.url} label="Copy link" />
        <AgentUploadPill state={record?.upload ?? info.upload ?? 'local'} />
        <button
          type="button"
          className="button button-primary"
          aria-label={`Open ${title}`}
          onClick={open}
        >
          Open
        </button>
      </div>
    );
  }
  const refusal = publishRefusal(row);
  if (refusal !== null)
    return (
      <p className="session-artifact-result" data-tone="warn" role="note">
        {refusalText(refusal)}
      </p>
    );
  if (row.output === undefined) return null;
  const ids = rowArtifactIds(row);
  if (ids.length === 0) return null;
  const titles = ids.map((id) => artifacts?.held.get(id)?.title || shortArtifactId(id));
  const count =
    ids.length === 1
      ? '1 artifact link in the result'
      : `${ids.length} artifact links in the result`;
  return (
    <p className="session-artifact-result" data-testid="artifact-result">
      {`${count}: ${titles.join(', ')}`}
    </p>
  );
}
