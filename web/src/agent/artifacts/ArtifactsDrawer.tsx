// The Artifacts drawer of the session panels: what this chat made and what it links, each with
// Open (the artifact pane here, or the hosted page), the browser button and a copy action.

import { useContext } from 'react';
import type { ArtifactItem } from '../../artifacts/artifactTypes';
import { LINK_ACCOUNT_FIRST, NOT_UPLOADED_YET } from '../../artifacts/artifactWords';
import { ArtifactGlyph, DesktopGlyph, GlobeGlyph } from '../../ui/kit/glyphs';
import { linkSourceLabel, shortArtifactId } from '../artifactRows';
import { CopyButton } from '../markdownView';
import { AgentUploadPill } from './uploadWords';
import {
  ArtifactsContext,
  type LinkedArtifact,
  type MadeArtifact,
  type SessionArtifacts,
} from './sessionArtifacts';
import './artifactViews.css';

/** "2 new answers from the web"; nothing while none waits. */
function WebAnswerCount({ record }: { record: ArtifactItem | undefined }) {
  const count = record?.web_answers ?? 0;
  if (count <= 0) return null;
  return (
    <span className="session-artifact-answers">
      {`${count} new ${count === 1 ? 'answer' : 'answers'} from the web`}
    </span>
  );
}

export function ArtifactTile({
  small = false,
  dashed = false,
}: {
  small?: boolean;
  dashed?: boolean;
}) {
  return (
    <span
      className="session-artifact-tile"
      data-small={small || undefined}
      data-dashed={dashed || undefined}
      aria-hidden="true"
    >
      <ArtifactGlyph size={small ? 12 : 16} />
    </span>
  );
}

/** Why the browser button is off, or null when the hosted page can be opened. */
function browserHold(artifacts: SessionArtifacts, id: string): string | null {
  if (!artifacts.accountLinked) return LINK_ACCOUNT_FIRST;
  const record = artifacts.held.get(id);
  if (record !== undefined && record.upload !== 'uploaded') return NOT_UPLOADED_YET;
  return null;
}

function BrowserButton({
  artifacts,
  id,
  title,
}: {
  artifacts: SessionArtifacts;
  id: string;
  title: string;
}) {
  const hold = browserHold(artifacts, id);
  return (
    <button
      type="button"
      className="button session-artifact-browser"
      aria-label={`Open ${title} in browser`}
      aria-disabled={hold !== null || undefined}
      title={hold ?? 'Open in browser'}
      onClick={() => {
        // Kept focusable while off, so its title still says why.
        if (hold === null) artifacts.openInBrowser(id);
      }}
    >
      <GlobeGlyph size={14} />
    </button>
  );
}

/** Open, the browser button and the copy action of a row. */
function RowActions({
  artifacts,
  id,
  url,
  title,
  openTip,
}: {
  artifacts: SessionArtifacts;
  id: string;
  url: string;
  title: string;
  openTip: string;
}) {
  return (
    <>
      <button
        type="button"
        className="button button-primary"
        aria-label={`Open ${title}`}
        title={openTip}
        onClick={() => artifacts.open(id)}
      >
        Open
      </button>
      <BrowserButton artifacts={artifacts} id={id} title={title} />
      <CopyButton text={url} label={`Copy link to ${title}`} />
    </>
  );
}

function MadeRow({ item, artifacts }: { item: MadeArtifact; artifacts: SessionArtifacts }) {
  const title = item.title !== '' ? item.title : shortArtifactId(item.id);
  const meta = [
    ...(item.version !== undefined ? [`v${item.version}`] : []),
    ...(item.record !== undefined ? [item.record.shared ? 'shared' : 'private'] : []),
  ].join(' · ');
  return (
    <li className="work-row session-artifact-row" data-artifact={item.id}>
      <div className="work-row-head">
        <ArtifactTile />
        <span className="work-row-name" title={item.url}>
          {title}
        </span>
        {meta !== '' && <span className="work-facts">{meta}</span>}
        <AgentUploadPill state={item.record?.upload ?? 'local'} />
        <WebAnswerCount record={item.record} />
        <RowActions
          artifacts={artifacts}
          id={item.id}
          url={item.url}
          title={title}
          openTip="Opens the latest version"
        />
      </div>
    </li>
  );
}

function LinkedRow({ item, artifacts }: { item: LinkedArtifact; artifacts: SessionArtifacts }) {
  const record = item.record;
  const title = record?.title || shortArtifactId(item.id);
  const meta = [
    linkSourceLabel(item.source),
    record !== undefined ? `v${record.version}` : 'title unknown until opened',
  ].join(' · ');
  return (
    <li className="work-row session-artifact-row" data-artifact={item.id}>
      <div className="work-row-head">
        <ArtifactTile dashed />
        <span className="work-row-name" title={item.url}>
          {title}
        </span>
        <span className="work-facts">{meta}</span>
        <span className="session-artifact-where">
          {record !== undefined ? <DesktopGlyph size={12} /> : <GlobeGlyph size={12} />}
          {record !== undefined ? 'On this machine' : 'Not on this machine'}
        </span>
        <WebAnswerCount record={record} />
        <RowActions
          artifacts={artifacts}
          id={item.id}
          url={item.url}
          title={title}
          openTip={
            record !== undefined
              ? 'This machine holds it: opens the artifact pane here.'
              : 'Not on this machine: opens the hosted page in your browser.'
          }
        />
      </div>
    </li>
  );
}

export function artifactsSummary(made: number, linked: number): string {
  const head = made > 0 ? `${made} made in this chat` : 'Nothing made in this chat';
  return linked > 0 ? `${head} · ${linked} linked` : head;
}

export function ArtifactsDrawer({ artifacts: given }: { artifacts?: SessionArtifacts | null }) {
  const fromPane = useContext(ArtifactsContext);
  const artifacts = given ?? fromPane;
  if (artifacts === null) return null;
  const { made, linked } = artifacts;
  return (
    <div className="work-list" data-testid="artifacts-drawer">
      <p className="work-summary">{artifactsSummary(made.length, linked.length)}</p>
      <ul className="work-rows" aria-label="Artifacts">
        {made.length > 0 && (
          <li className="work-separator" role="presentation">
            Made in this chat
          </li>
        )}
        {made.map((item) => (
          <MadeRow key={item.id} item={item} artifacts={artifacts} />
        ))}
        {linked.length > 0 && (
          <li className="work-separator" role="presentation">
            Linked in this chat
          </li>
        )}
        {linked.map((item) => (
          <LinkedRow key={item.id} item={item} artifacts={artifacts} />
        ))}
      </ul>
    </div>
  );
}
