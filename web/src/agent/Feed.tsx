// The agent transcript: one element per feed row in the order the reducer made them, tool runs
// folded into step groups, a time gutter and a separator for each day, and in the quiet view the
// execution detail behind one hidden-activity group per message. It keeps the reader's place:
// it follows the end while they are there, holds still when they are not, pages older history in
// at the top without moving the row being read, and puts a returning reader back where they were.

import { CapacityRowAction } from './limits/CapacityContinueAction';
import { PinAction } from './pins/PinAction';
import { JumpLandedContext, useJumpReveal, useJumpTarget } from './pins/usePins';
import { ReviewItem } from './cards/ReviewItem';
import {
  Component,
  memo,
  useCallback,
  useMemo,
  useRef,
  useState,
  type ErrorInfo,
  type KeyboardEvent,
  type ReactNode,
} from 'react';
import { COMPONENT_CATEGORY, recordDiagnostic } from '../core/diagnostics';
import { useHistoryScroll } from '../hooks/useHistoryScroll';
import { useReadingPosition } from '../hooks/useReadingPosition';
import { useStickToBottom } from '../hooks/useStickToBottom';
import { usePreferences } from '../settings/preferences';
import { Check, Cross, Restart, Scissors, ToEndGlyph, Warning } from '../ui/kit/glyphs';
import type {
  AssistantRow,
  FeedRow,
  FeedState,
  PendingSteer,
  SubagentInfo,
  ToolRowData,
  UserRow,
} from './feedState';
import { foldSteps, opensDay, type FeedItem } from './feedItems';
import { historyGroups } from './history';
import {
  contentSignal,
  forcedValue,
  permissionVerb,
  pluginCallRan,
  pluginCallVerb,
  questionLine,
  silentHintRowId,
  turnChipText,
} from './feedReadings';
import {
  ConversationEnd,
  EarlierHeader,
  earlierSectionKey,
  useEarlierCollapse,
} from './earlierSections';
import { InlineImages, ImageThumbButton, useImageViewer, type ViewerImage } from './imageViews';
import { buildKeywordMatcher, type KeywordMatcher } from './keywords';
import { ChatPathScope } from './chatPaths/ChatPath';
import { CopyButton, MarkdownText, ParagraphText } from './markdownView';
import { RewindContext, useRewind } from './rewind';
import {
  currentConversationStart,
  earlierSections,
  failedToolLine,
  isConversationEnd,
  quietItems,
  sectionBlocks,
  type FeedBlock,
  type QuietItem,
  type SectionPlace,
} from './quietFeed';
import { RetryStatusRow, SkillRow, StepGroup, ThinkingRow, ToolRow } from './rowViews';
import {
  dayLabel,
  fullClockLabel,
  localDate,
  stampLabel,
  turnEnds,
  type TurnEnd,
} from './timeLabels';
import { useFeedWindow, type FeedWindow } from './feedWindow';
import { OpenStates, useOpenState } from './openStates';
import { useToday } from './useToday';
import { FailedLaneRow, lanePlaces, NO_LANE_PLACES, type LanePlaces } from './lanes/feedLanes';
import type { FailedLaneAlert } from './lanes/laneMath';
import { SubagentLanes, TickingLanes } from './lanes/SubagentLanes';
import './feed.css';

export const RENDER_FAILED = 'Could not render this event';

// ---- One item that fails to draw --------------------------------------------------------

export class FeedErrorBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    void info;
    recordDiagnostic(COMPONENT_CATEGORY, 'render_failed', { error, stage: 'render' });
  }

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <p className="agent-note agent-render-failed">
        <Warning size={14} /> {RENDER_FAILED}
      </p>
    );
  }
}

// ---- Rows -------------------------------------------------------------------------------

const count = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

function AssistantView({ row, matcher }: { row: AssistantRow; matcher: KeywordMatcher | null }) {
  const own = useRef<HTMLDivElement>(null);
  const lit = useJumpTarget(row.messageId, own);
  return (
    <div
      ref={own}
      data-jump-lit={lit || undefined}
      className="agent-reply"
      data-kind="assistant"
      data-streaming={row.streaming || undefined}
      data-message-id={row.messageId}
      tabIndex={row.messageId !== undefined ? -1 : undefined}
    >
      {row.streaming ? (
        <ParagraphText text={row.text} matcher={matcher} caret />
      ) : (
        <ChatPathScope text={row.text}>
          <MarkdownText text={row.text} matcher={matcher} />
        </ChatPathScope>
      )}
      <InlineImages images={row.images} />
      {!row.streaming && row.text !== '' && (
        <div className="agent-row-actions">
          <CopyButton text={row.text} label="Copy agent message" />
          <PinAction messageId={row.messageId} role="assistant" at={row.at} />
        </div>
      )}
    </div>
  );
}

function userImageLabel(at: number, total: number): string {
  return total === 1 ? 'Image' : `Image ${at + 1} of ${total}`;
}

function UserView({
  row,
  today,
  matcher,
}: {
  row: UserRow;
  today: string;
  matcher: KeywordMatcher | null;
}) {
  const viewer = useImageViewer();
  const rewind = useRewind();
  const messageId = row.messageId;
  const own = useRef<HTMLDivElement>(null);
  const lit = useJumpTarget(messageId, own);
  const previews: ViewerImage[] = row.images.flatMap((image, i) =>
    image.src !== undefined
      ? [
          {
            src: image.src,
            name: userImageLabel(i, row.images.length),
            media_type: image.media_type,
            bytes: image.bytes,
          },
        ]
      : [],
  );
  return (
    <div
      ref={own}
      data-jump-lit={lit || undefined}
      tabIndex={messageId !== undefined ? -1 : undefined}
      className="agent-bubble"
      data-kind="user"
      data-steered={row.steered}
      data-message-id={row.messageId}
    >
      {row.images.length > 0 && (
        <div className="agent-images">
          {row.images.map((image, i) => {
            const label = userImageLabel(i, row.images.length);
            if (image.src === undefined) {
              return (
                <span
                  key={i}
                  className="agent-image-chip"
                  role="img"
                  aria-label={`Attached ${image.media_type}, ${image.bytes} bytes`}
                >
                  {image.media_type}
                </span>
              );
            }
            const start = previews.findIndex((p) => p.name === label);
            return (
              <ImageThumbButton key={i} label={label} onOpen={() => viewer.open(previews, start)}>
                <img className="agent-thumb-image" src={image.src} alt={label} />
              </ImageThumbButton>
            );
          })}
        </div>
      )}
      <ParagraphText text={row.text} matcher={matcher}>
        {row.skills !== undefined &&
          row.skills.map((skill) => (
            <span key={skill} className="agent-chip">
              {skill}
            </span>
          ))}
      </ParagraphText>
      {row.steered === true && <p className="agent-meta">Steered mid-turn</p>}
      <div className="agent-bubble-foot">
        <span className="agent-meta" title={fullClockLabel(row.at)}>
          {stampLabel(row.at, today)}
        </span>
        <CopyButton text={row.text} label="Copy user message" />
        <PinAction messageId={messageId} role="user" at={row.at} />
        {rewind !== null && messageId !== undefined && (
          <button
            type="button"
            className="agent-copy"
            aria-label={
              rewind.kind === 'rewind' ? 'Rewind to before this message' : 'Fork this conversation'
            }
            title={
              rewind.kind === 'rewind' ? 'Rewind to before this message' : 'Fork this conversation'
            }
            onClick={() => rewind.onRewind(messageId)}
          >
            <Restart size={14} />
          </button>
        )}
      </div>
      {viewer.element}
    </div>
  );
}

function MarkedLine({
  mark,
  children,
  kind,
}: {
  mark: 'ok' | 'failed' | 'waiting';
  children: ReactNode;
  kind: string;
}) {
  return (
    <p className="agent-line" data-kind={kind} data-mark={mark}>
      {mark === 'ok' ? (
        <Check size={14} />
      ) : mark === 'failed' ? (
        <Cross size={14} />
      ) : (
        <Warning size={14} />
      )}
      <span>{children}</span>
    </p>
  );
}

/** What the newest silent-CLI error row offers: a terminal to finish the set-up, a restart. */
export interface SilentHint {
  rowId: string;
  onFinishSetup?: () => Promise<unknown>;
  onRestart?: () => void;
}

function SilentHintActions({ hint }: { hint: SilentHint }) {
  const [opening, setOpening] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const { onFinishSetup, onRestart } = hint;
  if (onFinishSetup === undefined && onRestart === undefined) return null;
  const finish = () => {
    if (onFinishSetup === undefined) return;
    setOpening(true);
    setFailure(null);
    onFinishSetup()
      .catch((error: unknown) =>
        setFailure(
          `Could not open a terminal: ${error instanceof Error ? error.message : String(error)}`,
        ),
      )
      .finally(() => setOpening(false));
  };
  return (
    <div className="agent-row-buttons">
      {onFinishSetup !== undefined && (
        <button type="button" className="button button-primary" disabled={opening} onClick={finish}>
          Finish setup in a terminal
        </button>
      )}
      {onRestart !== undefined && (
        <button type="button" className="button" onClick={onRestart}>
          Restart session
        </button>
      )}
      {failure !== null && (
        <p className="agent-error-line" role="alert">
          {failure}
        </p>
      )}
    </div>
  );
}

function RowView({
  row,
  next,
  today,
  matcher,
  quiet,
  hint = null,
}: {
  row: FeedRow;
  next: FeedRow | undefined;
  today: string;
  matcher: KeywordMatcher | null;
  quiet: boolean;
  /** The silent-CLI hint's actions, for the one error row that carries them. */
  hint?: SilentHint | null;
}) {
  switch (row.kind) {
    case 'assistant':
      return <AssistantView row={row} matcher={matcher} />;
    case 'user':
      return <UserView row={row} today={today} matcher={matcher} />;
    case 'thinking':
      return <ThinkingRow row={row} next={next} />;
    case 'skill':
      return <SkillRow row={row} />;
    case 'tool':
      if (quiet && row.done && row.ok !== true) {
        return (
          <div className="agent-error-line" role="alert">
            <Warning size={14} /> {failedToolLine(row)}
            <InlineImages images={row.images} />
          </div>
        );
      }
      return <ToolRow row={row} today={today} />;
    case 'permission': {
      if (row.privateAnswer === true)
        return (
          <MarkedLine kind="permission" mark="ok">
            Answered (private)
          </MarkedLine>
        );
      const mark = !row.resolved ? 'waiting' : row.behavior === 'allow' ? 'ok' : 'failed';
      const text =
        row.questions !== undefined
          ? questionLine(row.questions, row.resolved, row.behavior)
          : row.resolved
            ? `${row.tool} ${permissionVerb(row.behavior, row.by)}${row.always === true ? ' always' : ''}`
            : `${row.tool} is waiting for permission`;
      return (
        <MarkedLine kind="permission" mark={mark}>
          {text}
        </MarkedLine>
      );
    }
    case 'plugin_call': {
      const mark = !row.resolved ? 'waiting' : pluginCallRan(row.decision) ? 'ok' : 'failed';
      const head = row.resolved
        ? `${row.tool} ${pluginCallVerb(row.decision)}`
        : `${row.tool} is waiting for an answer`;
      return (
        <MarkedLine kind="plugin_call" mark={mark}>
          {row.summary !== row.tool ? `${head}: ${row.summary}` : head}
        </MarkedLine>
      );
    }
    case 'error':
      return (
        <div className="agent-error-row" data-kind="error">
          <p className="agent-error-line" role="alert">
            <Warning size={14} /> {row.message}
            {row.fatal ? ' (session ended)' : ''}
          </p>
          {hint !== null && hint.rowId === row.id && <SilentHintActions hint={hint} />}
          <CapacityRowAction row={row} />
        </div>
      );
    case 'retry':
      return <RetryStatusRow row={row} />;
    case 'session_message':
      return (
        <div className="agent-bubble agent-bubble-other" role="group" aria-label="Session message">
          <p className="agent-meta">Session message from {row.from?.title || 'another session'}</p>
          <ParagraphText text={row.text} matcher={matcher} />
        </div>
      );
    case 'session_sent':
      return (
        <p className="agent-line" data-kind="session_sent">
          Sent to {row.to.title || 'the session'}
        </p>
      );
    case 'review':
      return <ReviewItem row={row} />;
    default:
      // The rest belong to views of their own.
      return null;
  }
}

// ---- Quiet hidden activity -------------------------------------------------------------

function hiddenLabel(rows: readonly FeedRow[]): string {
  let replies = 0;
  let steps = 0;
  for (const row of rows) {
    if (row.kind === 'assistant') replies += 1;
    else if (row.kind === 'tool') steps += 1;
  }
  const parts = [
    replies > 0 ? count(replies, 'earlier reply', 'earlier replies') : '',
    steps > 0 ? count(steps, 'step', 'steps') : '',
  ].filter((p) => p !== '');
  return parts.length > 0 ? parts.join(', ') : 'Details';
}

function HiddenActivity({
  rows,
  today,
  matcher,
  stateKey,
}: {
  rows: FeedRow[];
  today: string;
  matcher: KeywordMatcher | null;
  stateKey: string;
}) {
  const [open, setOpen] = useOpenState(`${stateKey}:hidden`, false);
  const [detail, setDetail] = useOpenState(`${stateKey}:detail`, false);
  const tools = rows.filter((r): r is ToolRowData => r.kind === 'tool');
  const others = rows.some((r) => r.kind !== 'assistant');
  return (
    <StepGroup
      rows={tools}
      label={hiddenLabel(rows)}
      today={today}
      open={open}
      onOpenChange={(o) => {
        setOpen(o);
        if (!o) setDetail(false);
      }}
    >
      <div className="agent-hidden-body">
        {others && (
          <StepGroup
            rows={tools}
            label={tools.length > 0 ? count(tools.length, 'step', 'steps') : 'Details'}
            today={today}
            open={detail}
            onOpenChange={setDetail}
          >
            <div className="agent-hidden-detail">
              {detail &&
                foldSteps(rows).map((item) => (
                  <FeedErrorBoundary key={item.kind === 'steps' ? item.id : item.row.id}>
                    {item.kind === 'steps' ? (
                      <StepGroup rows={item.rows} today={today} stateKey={item.id} />
                    ) : (
                      <RowView
                        row={item.row}
                        next={undefined}
                        today={today}
                        matcher={matcher}
                        quiet={false}
                      />
                    )}
                  </FeedErrorBoundary>
                ))}
            </div>
          </StepGroup>
        )}
        {!detail &&
          rows
            .filter((r): r is AssistantRow => r.kind === 'assistant')
            .map((r) => <AssistantView key={r.id} row={r} matcher={matcher} />)}
      </div>
    </StepGroup>
  );
}

// ---- Placing items ---------------------------------------------------------------------

export type Placed =
  | { key: string; at: number; kind: 'row'; row: FeedRow; next: FeedRow | undefined }
  | { key: string; at: number; kind: 'steps'; rows: ToolRowData[] }
  | { key: string; at: number; kind: 'hidden'; rows: FeedRow[] };

/**
 * A steps group keeps the id an earlier drawing gave the first of its rows that had one, so its
 * open state survives a prepend that adds steps before it; a replaced feed starts afresh. The
 * identity itself is `historyGroups`'; this holds what it reads between drawings.
 */
export class GroupKeys {
  private lifetime: object | null = null;
  private revision = 0;
  private epoch = 0;
  private ids = new Map<string, string>();

  /** One drawing's items, each steps group under its lasting id; rows no longer held are forgotten. */
  fold(lifetime: object, revision: number, rows: readonly FeedRow[]): FeedItem[] {
    if (this.lifetime !== null && (this.lifetime !== lifetime || revision < this.revision)) {
      this.epoch += 1;
      this.ids = new Map();
    }
    this.lifetime = lifetime;
    this.revision = revision;
    const { items, groups } = historyGroups(rows, this.ids, this.epoch);
    this.ids = groups;
    return items;
  }

  /**
   * The items of `rows` from `from` on, in a drawing of the same feed and history page as the
   * last, whose rows before `from` stand as they stood; `gone` are the last drawing's rows from
   * there on.
   */
  foldTail(rows: readonly FeedRow[], from: number, gone: readonly FeedRow[]): FeedItem[] {
    const { items, groups } = historyGroups(rows.slice(from), this.ids, this.epoch);
    for (const row of gone) this.ids.delete(row.id);
    for (const [row, group] of groups) this.ids.set(row, group);
    return items;
  }
}

// A row that reads no other is placed as the same object for as long as the row is the same, so
// that a long feed allocates nothing for the rows an event left alone.
const placedRows = new WeakMap<FeedRow, Placed>();

function placedRow(row: FeedRow): Placed {
  let placed = placedRows.get(row);
  if (placed === undefined) {
    placed = { key: row.id, at: row.at, kind: 'row', row, next: undefined };
    placedRows.set(row, placed);
  }
  return placed;
}

/** A thinking row's next row, which it reads for how long it thought. */
function nextRows(rows: readonly FeedRow[]): Map<string, FeedRow> {
  const nextOf = new Map<string, FeedRow>();
  rows.forEach((row, i) => {
    const next = rows[i + 1];
    if (row.kind === 'thinking' && next !== undefined) nextOf.set(row.id, next);
  });
  return nextOf;
}

/** The full view's items placed, with `nextOf` (see `nextRows`). */
function placeFolded(items: readonly FeedItem[], nextOf: ReadonlyMap<string, FeedRow>): Placed[] {
  return items.map((item: FeedItem) =>
    item.kind === 'row'
      ? item.row.kind === 'thinking'
        ? {
            key: item.row.id,
            at: item.row.at,
            kind: 'row',
            row: item.row,
            next: nextOf.get(item.row.id),
          }
        : placedRow(item.row)
      : { key: item.id, at: item.rows[0]!.at, kind: 'steps', rows: item.rows },
  );
}

export function placeItems(
  rows: readonly FeedRow[],
  quiet: boolean,
  turnOpen: boolean,
  keys: GroupKeys,
  lifetime: object,
  revision: number,
): Placed[] {
  // Only a thinking row reads the row after it (for how long it thought).
  const nextOf = nextRows(rows);
  const fromRow = (row: FeedRow): Placed =>
    row.kind === 'thinking'
      ? { key: row.id, at: row.at, kind: 'row', row, next: nextOf.get(row.id) }
      : placedRow(row);
  if (!quiet) return placeFolded(keys.fold(lifetime, revision, rows), nextOf);
  return quietItems(rows, turnOpen, false).map((item: QuietItem) =>
    item.kind === 'row'
      ? fromRow(item.row)
      : { key: item.id, at: item.rows[0]?.at ?? 0, kind: 'hidden', rows: item.rows },
  );
}

const sameRows = (a: readonly FeedRow[], b: readonly FeedRow[]) =>
  a.length === b.length && a.every((row, i) => row === b[i]);

/** Whether two placings of an item draw the same: the same rows, in the same place. */
function samePlaced(a: Placed, b: Placed): boolean {
  if (a.key !== b.key || a.at !== b.at) return false;
  if (a.kind === 'row') return b.kind === 'row' && a.row === b.row && a.next === b.next;
  return a.kind === b.kind && sameRows(a.rows, b.rows);
}

/**
 * Keeps the items of the last drawing: each item that draws as it did then is given back as the
 * object it was, so its memoised view is skipped and an event costs only the items it touched.
 */
export class KeptItems {
  private last: readonly Placed[] = [];

  keep(items: readonly Placed[]): Placed[] {
    // Mostly an event changes the end, and every other item stands where it stood: the items
    // are looked up by key only once one is not.
    let byKey: Map<string, Placed> | null = null;
    const kept = items.map((item, i) => {
      let was = this.last[i];
      if (was === undefined || was.key !== item.key) {
        byKey ??= new Map(this.last.map((p) => [p.key, p]));
        was = byKey.get(item.key);
      }
      return was !== undefined && (was === item || samePlaced(was, item)) ? was : item;
    });
    this.last = kept;
    return kept;
  }

  /**
   * Keeps the last drawing's first `count` items as they were, and `tail` after them, each item
   * that draws as the one at its place did given back as that object.
   */
  keepTail(count: number, tail: readonly Placed[]): Placed[] {
    const kept = this.last.slice(0, count);
    tail.forEach((item, j) => {
      const was = this.last[count + j];
      kept.push(
        was !== undefined && was.key === item.key && (was === item || samePlaced(was, item))
          ? was
          : item,
      );
    });
    this.last = kept;
    return kept;
  }
}

/**
 * The feed's items for each drawing, kept as `KeptItems` keeps them. In the full view an event
 * that left every row but the last few as they were places only the items from the one holding
 * the last unchanged row on (that item may take or read the rows after it): the items before it
 * are the last drawing's. Anything else places every item again.
 */
export class ItemPlacer {
  private readonly keys = new GroupKeys();
  private readonly kept = new KeptItems();
  private rows: readonly FeedRow[] = [];
  private items: Placed[] = [];
  /** Each item's first row's place in `rows`. */
  private starts: number[] = [];
  private quiet = false;
  private lifetime: object | null = null;
  private revision = 0;

  place(
    rows: readonly FeedRow[],
    quiet: boolean,
    turnOpen: boolean,
    lifetime: object,
    revision: number,
  ): Placed[] {
    const was = this.rows;
    let same = 0;
    if (!quiet && !this.quiet && lifetime === this.lifetime && revision === this.revision) {
      const limit = Math.min(was.length, rows.length);
      while (same < limit && was[same] === rows[same]) same++;
    }
    this.quiet = quiet;
    this.lifetime = lifetime;
    this.revision = revision;
    this.rows = rows;
    if (same === 0) {
      this.items = this.kept.keep(placeItems(rows, quiet, turnOpen, this.keys, lifetime, revision));
      this.starts = quiet ? [] : this.startsOf(rows);
      return this.items;
    }
    if (same === was.length && same === rows.length) return this.items;
    // The last item starting at or before the last unchanged row.
    let at = this.starts.length - 1;
    while (at > 0 && this.starts[at]! > same - 1) at--;
    const from = this.starts[at]!;
    const tail = this.keys.foldTail(rows, from, was.slice(from));
    const nextOf = nextRows(rows.slice(from));
    this.items = this.kept.keepTail(at, placeFolded(tail, nextOf));
    this.starts.length = at;
    let start = from;
    for (const item of tail) {
      this.starts.push(start);
      start += item.kind === 'row' ? 1 : item.rows.length;
    }
    return this.items;
  }

  private startsOf(rows: readonly FeedRow[]): number[] {
    const starts: number[] = [];
    let start = 0;
    for (const item of foldSteps(rows)) {
      starts.push(start);
      start += item.kind === 'row' ? 1 : item.rows.length;
    }
    return starts;
  }
}

/** How many leading entries of `a` and `b` are the same objects. */
function samePrefix<T>(a: readonly T[], b: readonly T[]): number {
  const limit = Math.min(a.length, b.length);
  let same = 0;
  while (same < limit && a[same] === b[same]) same++;
  return same;
}

const plainBlockOf = new WeakMap<Placed, FeedBlock<Placed>>();

/**
 * The items as blocks of their own, each the same object while its item and place are. The
 * blocks of the leading items the last call was given as well are its own, not looked up again.
 */
export class PlainBlocks {
  private items: readonly Placed[] = [];
  private blocks: FeedBlock<Placed>[] = [];

  of(items: readonly Placed[]): FeedBlock<Placed>[] {
    const same = samePrefix(items, this.items);
    if (same === items.length && same === this.items.length) return this.blocks;
    const blocks = this.blocks.slice(0, same);
    for (let position = same; position < items.length; position++) {
      const entry = items[position]!;
      const was = plainBlockOf.get(entry);
      if (was !== undefined && was.kind === 'plain' && was.position === position) {
        blocks.push(was);
        continue;
      }
      const block: FeedBlock<Placed> = { kind: 'plain', entry, position };
      plainBlockOf.set(entry, block);
      blocks.push(block);
    }
    this.items = items;
    this.blocks = blocks;
    return blocks;
  }
}

/** Where each placed item stands: in an earlier section (by its first row), closing one, or current. */
function sectionPlaces(rows: readonly FeedRow[]): (item: Placed) => SectionPlace {
  const sections = earlierSections(rows);
  const place = new Map<string, number>();
  rows.forEach((row, i) => {
    const section = sections[i];
    if (section !== undefined) place.set(row.id, section);
  });
  return (item) => {
    const first = item.kind === 'row' ? item.row : item.rows[0];
    if (first === undefined) return undefined;
    return isConversationEnd(first) ? 'end' : place.get(first.id);
  };
}

/** The duration of the turn an item ends; a slow first reply is marked in the warning colour. */
function TurnChip({ end }: { end: TurnEnd }) {
  const text = turnChipText(end);
  return (
    <span
      className="agent-turn-chip"
      data-slow={text.slow || undefined}
      title={text.title}
      role="img"
      aria-label={text.label}
    >
      {text.total}
      {text.slow && <span className="agent-turn-chip-slow">slow</span>}
    </span>
  );
}

const spansColumn = (p: Placed) =>
  p.kind === 'row' && (p.row.kind === 'note' || p.row.kind === 'historyTrimmed');

function ColumnNote({
  row,
  loading,
  loadable,
}: {
  row: FeedRow;
  /** Older history is being loaded. */
  loading: boolean;
  /** Older history can be asked for. */
  loadable: boolean;
}) {
  if (row.kind === 'note') {
    return (
      <p className="agent-note" title={row.text}>
        {row.text}
      </p>
    );
  }
  const text = loading
    ? 'Loading older history…'
    : loadable
      ? 'History trimmed: scroll up to load older messages'
      : 'History trimmed: older events are no longer retained';
  return (
    <p className="agent-note">
      <Scissors size={14} /> {text}
    </p>
  );
}

const PlacedView = memo(function PlacedView({
  item,
  today,
  matcher,
  quiet,
  hint,
}: {
  item: Placed;
  today: string;
  matcher: KeywordMatcher | null;
  quiet: boolean;
  hint: SilentHint | null;
}) {
  if (item.kind === 'steps')
    return <StepGroup rows={item.rows} today={today} stateKey={item.key} />;
  if (item.kind === 'hidden')
    return <HiddenActivity rows={item.rows} today={today} matcher={matcher} stateKey={item.key} />;
  return (
    <RowView
      row={item.row}
      next={item.next}
      today={today}
      matcher={matcher}
      quiet={quiet}
      hint={hint}
    />
  );
});

interface ItemViewProps {
  item: Placed;
  today: string;
  matcher: KeywordMatcher | null;
  quiet: boolean;
  /** The silent-CLI hint, for the one item that carries it. */
  hint: SilentHint | null;
  /** The turn this item ends, when it ends one. */
  end: TurnEnd | undefined;
  loading: boolean;
  loadable: boolean;
}

const sameEnd = (a: TurnEnd | undefined, b: TurnEnd | undefined) =>
  a === b ||
  (a !== undefined &&
    b !== undefined &&
    a.turn === b.turn &&
    a.ms === b.ms &&
    a.firstOutputMs === b.firstOutputMs);

/** One drawn item with its gutter; drawn again only when something it shows changed. */
const ItemView = memo(
  function ItemView({ item, today, matcher, quiet, hint, end, loading, loadable }: ItemViewProps) {
    if (spansColumn(item) && item.kind === 'row') {
      return (
        <li className="agent-item agent-item-wide" data-feed-id={item.key}>
          <FeedErrorBoundary>
            <ColumnNote row={item.row} loading={loading} loadable={loadable} />
          </FeedErrorBoundary>
        </li>
      );
    }
    const user = item.kind === 'row' && item.row.kind === 'user';
    return (
      <li
        className="agent-item"
        data-feed-id={item.key}
        data-item={item.kind === 'row' ? item.row.kind : item.kind}
      >
        <span className="agent-gutter">
          {!user && <span title={fullClockLabel(item.at)}>{stampLabel(item.at, today)}</span>}
          {end !== undefined && <TurnChip end={end} />}
        </span>
        <div className="agent-item-body">
          <FeedErrorBoundary>
            <PlacedView item={item} today={today} matcher={matcher} quiet={quiet} hint={hint} />
          </FeedErrorBoundary>
        </div>
      </li>
    );
  },
  (a, b) =>
    a.item === b.item &&
    a.today === b.today &&
    a.matcher === b.matcher &&
    a.quiet === b.quiet &&
    a.hint === b.hint &&
    sameEnd(a.end, b.end) &&
    // Only a note spanning the column reads how older history stands.
    (!spansColumn(a.item) || (a.loading === b.loading && a.loadable === b.loadable)),
);

function SteerRow({ steer }: { steer: PendingSteer }) {
  const images = steer.images ?? 0;
  const text =
    steer.text !== '' ? steer.text : images === 1 ? '1 attachment' : `${images} attachments`;
  return (
    <li className="agent-item" data-pending="true">
      <span className="agent-gutter" />
      <div className="agent-bubble" data-kind="user" data-pending="true">
        <ParagraphText text={text} matcher={null} />
        <p className="agent-meta">Steering…</p>
      </div>
    </li>
  );
}

/**
 * One element of the drawn list: an item, a day separator, an earlier conversation's head or the
 * note that ends it. `group` is the earlier conversation whose group the unit is drawn in.
 */
type Unit =
  | { kind: 'item'; key: string; group?: string; entry: Placed; readOnly: boolean }
  | { kind: 'day'; key: string; group?: string; at: number }
  | { kind: 'head'; key: string; group?: undefined; section: string; hidden: boolean }
  | { kind: 'end'; key: string; group?: undefined; text: string }
  | { kind: 'lanes'; key: string; group?: string; lanes: SubagentInfo[] }
  | { kind: 'alert'; key: string; group?: string; alert: FailedLaneAlert };

/** The units with the subagent work placed among them: alerts before, lane cards after. */
function withLaneUnits(
  units: readonly Unit[],
  keys: readonly string[],
  places: LanePlaces,
): { units: readonly Unit[]; keys: readonly string[] } {
  if (places === NO_LANE_PLACES) return { units, keys };
  const out: Unit[] = [];
  const alert = (one: FailedLaneAlert, group?: string) =>
    out.push({ kind: 'alert', key: `alert:${one.lane.taskId}`, group, alert: one });
  for (const unit of units) {
    const before = unit.kind === 'item' ? places.before.get(unit.key) : undefined;
    before?.forEach((one) => alert(one, unit.group));
    out.push(unit);
    const lanes = unit.kind === 'item' ? places.after.get(unit.key) : undefined;
    if (lanes !== undefined)
      out.push({ kind: 'lanes', key: `lanes:${unit.key}`, group: unit.group, lanes });
  }
  if (places.footLanes !== null)
    out.push({ kind: 'lanes', key: 'lanes:foot', lanes: places.footLanes });
  places.footAlerts.forEach((one) => alert(one));
  return { units: out, keys: out.map((unit) => unit.key) };
}

/**
 * The feed's units in order and their keys, from its blocks. The units of the leading blocks the
 * last call was given as well, on the same day with the same conversations hidden, are its own:
 * an event that changed the end builds only the end's units.
 */
export class UnitList {
  private blocks: readonly FeedBlock<Placed>[] = [];
  private today = '';
  private hidden: ReadonlySet<string> = new Set();
  units: Unit[] = [];
  keys: string[] = [];
  /** Per block and after the last, where its units start and the dated item before it. */
  private starts: number[] = [];
  private previous: (number | null)[] = [];

  build(blocks: readonly FeedBlock<Placed>[], today: string, hidden: ReadonlySet<string>): void {
    const sameHidden = hidden === this.hidden || (hidden.size === 0 && this.hidden.size === 0);
    const same = today === this.today && sameHidden ? samePrefix(blocks, this.blocks) : 0;
    if (same === blocks.length && same === this.blocks.length) return;
    const cut = this.starts[same] ?? this.units.length;
    const units = same === 0 ? [] : this.units.slice(0, cut);
    const keys = same === 0 ? [] : this.keys.slice(0, cut);
    let previousAt = same === 0 ? null : (this.previous[same] ?? null);
    this.starts.length = same;
    this.previous.length = same;
    const push = (unit: Unit) => {
      units.push(unit);
      keys.push(unit.key);
    };
    // The day separator above an item that opens a new day; the item moves the current day on.
    const dayBefore = (item: Placed, group?: string) => {
      if (item.at <= 0) return;
      const opens =
        opensDay(previousAt, item.at) || (previousAt === null && localDate(item.at) !== today);
      previousAt = item.at;
      if (opens) push({ kind: 'day', key: `day:${item.key}`, group, at: item.at });
    };
    for (let b = same; b < blocks.length; b++) {
      const block = blocks[b]!;
      this.starts.push(units.length);
      this.previous.push(previousAt);
      if (block.kind === 'plain') {
        const entry = block.entry;
        dayBefore(entry);
        push({ kind: 'item', key: entry.key, entry, readOnly: false });
        continue;
      }
      const endRow = block.end?.entry;
      const section = earlierSectionKey(endRow?.key ?? block.entries[0]!.entry.key);
      const shut = hidden.has(section);
      const first = block.entries[0]?.entry;
      if (first !== undefined) {
        dayBefore(first);
        push({ kind: 'head', key: `${section}:head`, section, hidden: shut });
        if (!shut) {
          block.entries.forEach(({ entry }, i) => {
            if (i > 0) dayBefore(entry, section);
            push({ kind: 'item', key: entry.key, group: section, entry, readOnly: true });
          });
        }
      }
      if (endRow !== undefined && endRow.kind === 'row' && endRow.row.kind === 'note') {
        dayBefore(endRow);
        push({ kind: 'end', key: endRow.key, text: endRow.row.text });
      }
    }
    // The place after the last block, where units of blocks added next start.
    this.starts.push(units.length);
    this.previous.push(previousAt);
    this.blocks = blocks;
    this.today = today;
    this.hidden = hidden;
    this.units = units;
    this.keys = keys;
  }
}

/** The window's units between its spacers, each earlier conversation's run in its group. */
function drawWindow(
  units: readonly Unit[],
  win: FeedWindow,
  draw: (unit: Unit) => ReactNode,
): ReactNode[] {
  const out: ReactNode[] = [];
  const spacer = (key: string, height: number) => (
    <li key={key} className="agent-window-spacer" data-window-spacer="" style={{ height }} />
  );
  if (win.first > 0) out.push(spacer('window:before', win.before));
  for (let i = win.first; i < win.last;) {
    const group = units[i]!.group;
    if (group === undefined) {
      out.push(draw(units[i++]!));
      continue;
    }
    const inner: ReactNode[] = [];
    while (i < win.last && units[i]!.group === group) inner.push(draw(units[i++]!));
    out.push(
      <li
        key={group}
        className="agent-earlier"
        role="group"
        aria-label="Earlier conversation"
        data-window-group=""
      >
        <RewindContext.Provider value={null}>
          <ol className="agent-items agent-earlier-items">{inner}</ol>
        </RewindContext.Provider>
      </li>,
    );
  }
  if (win.last < units.length) out.push(spacer('window:after', win.after));
  return out;
}

// ---- The feed --------------------------------------------------------------------------

export interface FeedProps {
  feed: FeedState;
  /** Asks for the next older page; false when no request left. Absent: history may not load. */
  onLoadOlder?: () => boolean;
  quiet?: boolean;
  /** The pane key (machine and pane) whose reading position the feed keeps. */
  positionKey?: string | null;
  /** The workspace whose highlighted words join the everywhere list. */
  workspaceId?: string | null;
  /** The reference of the latest steer this window sent. */
  lastSteerRef?: string;
  /** Opens a terminal to finish the CLI's set-up, offered by the silent-CLI hint. */
  onFinishSetup?: () => Promise<unknown>;
  /** Restarts the session, offered by the silent-CLI hint. */
  onRestart?: () => void;
  onAtBottomChange?: (atBottom: boolean) => void;
  /** The clock of the lane cards; absent, each card keeps its own. */
  now?: number;
  onOpenLane?: (taskId: string) => void;
  onStopSubagent?: (taskId: string) => void;
}

export function Feed({
  feed,
  onLoadOlder,
  quiet = false,
  positionKey = null,
  workspaceId = null,
  lastSteerRef = '',
  onFinishSetup,
  onRestart,
  onAtBottomChange,
  now,
  onOpenLane,
  onStopSubagent,
}: FeedProps) {
  const log = useRef<HTMLDivElement>(null);
  const logElement = useCallback(() => log.current, []);
  const today = useToday();
  const prefs = usePreferences();
  const matcher = useMemo(
    () =>
      buildKeywordMatcher(
        prefs.chatKeywords,
        workspaceId !== null ? prefs.workspaceKeywords[workspaceId] : undefined,
        { style: prefs.chatHighlightStyle, overrides: prefs.chatHighlightOverrides },
      ),
    [
      prefs.chatKeywords,
      prefs.workspaceKeywords,
      prefs.chatHighlightStyle,
      prefs.chatHighlightOverrides,
      workspaceId,
    ],
  );

  // What the reader opened and closed, kept while the rows are scrolled out of the window; a
  // replaced feed starts afresh.
  const [folds, setFolds] = useState(() => ({
    lifetime: feed.historyLifetime,
    states: new Map<string, boolean>(),
  }));
  if (folds.lifetime !== feed.historyLifetime)
    setFolds({ lifetime: feed.historyLifetime, states: new Map() });
  const openStates = folds.states;
  const [placer] = useState(() => new ItemPlacer());
  const turnOpen = feed.turn !== 'idle';
  const items = useMemo(
    () => placer.place(feed.rows, quiet, turnOpen, feed.historyLifetime, feed.historyRevision),
    [feed.rows, quiet, turnOpen, placer, feed.historyLifetime, feed.historyRevision],
  );

  const [plain] = useState(() => new PlainBlocks());
  const blocks = useMemo(
    () =>
      // Without an earlier conversation every item stands in the current one.
      currentConversationStart(feed.rows) === 0
        ? plain.of(items)
        : sectionBlocks(items, sectionPlaces(feed.rows)),
    [items, feed.rows, plain],
  );
  const ends = useMemo(() => {
    const timed: Placed[] = [];
    for (const b of blocks) if (b.kind === 'plain' && !spansColumn(b.entry)) timed.push(b.entry);
    return turnEnds(feed.turns, timed);
  }, [feed.turns, blocks]);
  const collapse = useEarlierCollapse(feed.historyLifetime);
  const hintRow = useMemo(() => silentHintRowId(feed.rows), [feed.rows]);
  const hint = useMemo<SilentHint | null>(
    () =>
      hintRow === null
        ? null
        : {
            rowId: hintRow,
            ...(onFinishSetup !== undefined ? { onFinishSetup } : {}),
            ...(onRestart !== undefined ? { onRestart } : {}),
          },
    [hintRow, onFinishSetup, onRestart],
  );

  const canLoad = onLoadOlder !== undefined;
  const loadable = feed.olderCursor !== undefined && canLoad;
  // Every unit the feed holds, in order; only the window's are drawn.
  const [unitList] = useState(() => new UnitList());
  unitList.build(blocks, today, collapse.hidden);
  const places = useMemo(
    () => lanePlaces(items, feed.subagents, quiet),
    [items, feed.subagents, quiet],
  );
  const { units, keys } = useMemo(
    () => withLaneUnits(unitList.units, unitList.keys, places),
    [unitList.units, unitList.keys, places],
  );
  const laneActions = {
    ...(onOpenLane !== undefined ? { onOpenLane } : {}),
    ...(onStopSubagent !== undefined ? { onStopSubagent } : {}),
  };
  // An earlier conversation's items are read-only: no error-row actions there.
  const drawUnit = (unit: Unit): ReactNode => {
    switch (unit.kind) {
      case 'item': {
        const item = unit.entry;
        return (
          <ItemView
            key={item.key}
            item={item}
            today={today}
            matcher={matcher}
            quiet={quiet}
            hint={!unit.readOnly && item.key === hint?.rowId ? hint : null}
            end={ends.get(item.key)}
            loading={feed.historyLoading}
            loadable={loadable}
          />
        );
      }
      case 'day':
        return (
          <li key={unit.key} className="agent-day" role="separator">
            <span>{dayLabel(unit.at)}</span>
          </li>
        );
      case 'head': {
        const section = unit.section;
        return (
          <li key={unit.key} className="agent-item agent-item-wide">
            <EarlierHeader hidden={unit.hidden} onToggle={() => collapse.toggleSection(section)} />
          </li>
        );
      }
      case 'end':
        return (
          <li key={unit.key} className="agent-item agent-item-wide" data-feed-id={unit.key}>
            <ConversationEnd text={unit.text} />
          </li>
        );
      case 'lanes':
        return (
          <li key={unit.key} className="agent-item" data-item="lanes">
            <span className="agent-gutter" />
            <div className="agent-item-body">
              <FeedErrorBoundary>
                {now !== undefined ? (
                  <SubagentLanes subagents={unit.lanes} now={now} {...laneActions} />
                ) : (
                  <TickingLanes subagents={unit.lanes} {...laneActions} />
                )}
              </FeedErrorBoundary>
            </div>
          </li>
        );
      case 'alert':
        return (
          <li key={unit.key} className="agent-item agent-item-wide" data-item="lane-alert">
            <FailedLaneRow alert={unit.alert} {...laneActions} />
          </li>
        );
    }
  };
  const load = canLoad && feed.olderCursor !== undefined ? onLoadOlder : undefined;
  // The window first, so that its measures hold the reader's place before older history and
  // the end are looked at; then older history, so a prepended page is put back in place before
  // the end is followed.
  const failed = feed.historyError !== undefined;
  const win = useFeedWindow(
    logElement,
    keys,
    `${feed.historyError?.code ?? ''}:${feed.historyError?.message ?? ''}:${feed.historyLoading}:${canLoad}`,
  );
  const history = useHistoryScroll(
    logElement,
    feed.historyRevision,
    load,
    feed.historyLoading,
    failed,
  );
  let alerts = places.footAlerts.length;
  for (const placed of places.before.values()) alerts += placed.length;
  const signal = contentSignal(quiet, feed.rows, feed.steering, alerts);
  const forced = forcedValue(feed.rows, lastSteerRef);
  const stick = useStickToBottom(
    logElement,
    signal,
    forced,
    feed.historyRevision,
    `${win.drawn}:${feed.steering.length}:${alerts}`,
    onAtBottomChange,
  );
  const { reread } = stick;
  const { settled, reveal } = win;
  const restored = useCallback(() => {
    reread();
    settled();
  }, [reread, settled]);
  useReadingPosition(logElement, positionKey, feed.rows.length > 0, restored, reveal);
  useJumpReveal(feed.rows, reveal, reread);

  // Home and End go to either end at once: a smooth scroll would still be on its way to where
  // the end stood when the window, drawing the items there, found them of another height.
  const { scrollToEnd } = stick;
  const onKeyDown = useCallback(
    (event: KeyboardEvent<HTMLDivElement>) => {
      if (event.target !== event.currentTarget || event.altKey || event.metaKey || event.shiftKey)
        return;
      if (event.key === 'End') {
        event.preventDefault();
        scrollToEnd();
      } else if (event.key === 'Home') {
        event.preventDefault();
        event.currentTarget.scrollTop = 0;
      }
    },
    [scrollToEnd],
  );

  const error = feed.historyError;
  return (
    <JumpLandedContext.Provider value={reread}>
      <OpenStates.Provider value={openStates}>
        <div className="agent-feed-area">
          <div
            ref={log}
            className="agent-feed"
            data-testid="agent-feed"
            role="log"
            aria-label="Agent feed"
            aria-live="polite"
            tabIndex={0}
            onKeyDown={onKeyDown}
          >
            {error !== undefined && (
              <div className="agent-note agent-history-error" role="alert">
                {error.message}
                {error.code !== 'stale' && canLoad && (
                  <button
                    type="button"
                    className="button agent-history-button"
                    disabled={feed.historyLoading}
                    onClick={history.request}
                  >
                    Try again
                  </button>
                )}
              </div>
            )}
            {feed.historyLoading && error === undefined && (
              <p className="agent-note" role="status">
                Loading older history…
              </p>
            )}
            <ol className="agent-items" data-feed-items="">
              {drawWindow(units, win, drawUnit)}
              {feed.steering.map((steer) => (
                <SteerRow key={steer.ref} steer={steer} />
              ))}
            </ol>
            {feed.exited && (
              <p className="agent-note" data-testid="agent-exit">
                Session exited{feed.exitCode !== null ? ` with code ${feed.exitCode}` : ''}
              </p>
            )}
          </div>
          {!stick.atBottom && (
            <button
              type="button"
              className="agent-to-end"
              aria-label="Scroll to end"
              // Pressing it leaves the focus where it was (the message box).
              onMouseDown={(event) => event.preventDefault()}
              onClick={stick.scrollToEnd}
            >
              <ToEndGlyph size={14} /> Scroll to end
            </button>
          )}
        </div>
      </OpenStates.Provider>
    </JumpLandedContext.Provider>
  );
}
