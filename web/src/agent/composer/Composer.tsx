// The message box at the foot of an agent pane. It decides what Enter means (send, steer, newline
// or slash completion), sends images after the text, ranks the slash commands the daemon listed,
// stops a send to ask about a cold prompt cache, and shows what has not been delivered yet: the
// one message this window holds while the pane is away and the prompts the daemon holds.

import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent,
} from 'react';
import type { UnqueueOutcome } from '../../core/agentStream';
import { deviceFeatures } from '../../core/platform';
import { usePreferences } from '../../settings/preferences';
import { useSpellCheck } from '../../theme/useSpellCheck';
import { Archive, Camera, Cross, Hourglass, Paperclip, Send, Stop } from '../../ui/kit/glyphs';
import { chordLabel, keybinding, matchesChord } from '../../core/keybindings';
import {
  composeMessage,
  deliveryFor,
  isRecallPress,
  mergeRecall,
  mergeSkills,
  NO_STEER_HINT,
  planRecall,
  steerTooltip,
  type Delivery,
  type WaitingPrompt,
} from '../composerText';
import { registerComposer } from '../composerRegistry';
import {
  heldImages,
  MAX_RECALL_SKILLS,
  readDraft,
  readDraftAttachments,
  useDraftQuotes,
  useDraftReferences,
  writeDraft,
  writeDraftAttachments,
  writeDraftQuotes,
  writeDraftReferences,
  type DraftImage,
  type DraftSkill,
  type PaneRef,
} from '../drafts';
import type { ImagePayload, SkillRef, SlashCommand, TurnState } from '../../core/events';
import { imageDataUrl } from '../images';
import { useImageViewer } from '../imageViews';
import type { QueuedMessage } from '../queued';
import {
  barrierUp,
  COMPOSER_PAUSE_HINT,
  COMPOSER_PAUSE_HINT_COMPACT,
  liveMemberFor,
  usePauseRows,
} from '../../pause';
import { applyStash, appendWithBlankLine, stashDraft, stashNotice, STASHED_NOTICE } from '../stash';
import { AttachControl } from './AttachControl';
import { readAttachments } from './attach';
import { ComposerChips } from './ComposerChips';
import { LimitHoldAction, type LimitHoldActionProps } from '../limits/LimitHoldAction';
import { readPoolOut } from '../limits/pool';
import { defaultHighlight, isExactCommand, rankCommands, slashQuery, stepHighlight } from './slash';
import { StashList } from './StashList';
import { useAttachments } from './useAttachments';
import { useStoredDraft } from './useStoredDraft';
import './composer.css';

export const MAX_LINES = 10;
export const PLACEHOLDER = 'Message the agent…';
export const HELD_BACK_NOTICE =
  'References and quotes stay for your next message: they do not go with a slash command.';
export const NOT_TAKEN_BACK = 'No longer waiting, so it could not be taken back.';
export const TAKE_BACK_UNCONFIRMED = 'Could not confirm the take-back; check the queue.';
export const HELD_MESSAGE_LABEL = '1 message will send on reconnect';

export interface ComposerProps {
  /** Where the draft is kept; null until the pane's machine is known. */
  pane: PaneRef | null;
  commands: readonly SlashCommand[];
  turn: TurnState;
  compact?: boolean;
  /** False when the frame was refused: the whole draft stays. */
  onSend: (text: string, images: ImagePayload[], skills: SkillRef[]) => boolean;
  onInterrupt: () => void;
  /** Present only when the session can steer. */
  onSteer?: (text: string, images: ImagePayload[]) => boolean;
  offline: boolean;
  /** The one message this window holds while the pane cannot send. */
  queued?: QueuedMessage | null;
  /** Stop holding the message: the box takes it back for editing. */
  onDequeue?: () => void;
  /** The prompts the daemon holds for the next turn. */
  waiting?: readonly WaitingPrompt[];
  onUnqueue?: (promptId: string) => Promise<UnqueueOutcome>;
  /** The person's own earlier messages, oldest first. */
  sentTexts?: readonly string[];
  /** The expired-cache sentence owed before an online send, or null. */
  checkCacheWarning?: () => string | null;
  onMuteCacheWarning?: () => void;
  /** Written on stashed drafts. */
  sessionLabel?: string;
  skillsSupported?: boolean;
  focused?: boolean;
  /** While the session's pool is out: holding the prompt until the limit resets. */
  limitHold?: Omit<LimitHoldActionProps, 'text' | 'hasAttachments' | 'onHeld'>;
}

const running = (turn: TurnState) => turn === 'running' || turn === 'awaiting_permission';
const payloadOf = ({ media_type, data, name }: DraftImage): ImagePayload =>
  name !== undefined ? { media_type, data, name } : { media_type, data };
const imageLabel = (image: DraftImage) => image.name ?? image.media_type;
const plainKey = (e: KeyboardEvent) => !e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey;

function promptLine(prompt: WaitingPrompt): string {
  if (prompt.text !== '') return prompt.text;
  const n = prompt.images ?? 0;
  if (n === 0) return '(empty prompt)';
  return n === 1 ? '1 attachment' : `${n} attachments`;
}

export function Composer(props: ComposerProps) {
  const {
    pane,
    commands,
    turn,
    compact = false,
    offline,
    queued = null,
    waiting = [],
    sentTexts = [],
    skillsSupported = true,
    focused = true,
  } = props;
  const { text, skills, setText, setSkills, clear } = useStoredDraft(pane);
  const attachments = useAttachments(pane);
  const images = attachments.images;
  const quotes = useDraftQuotes(pane);
  const references = useDraftReferences(pane);
  const { enterMode } = usePreferences();
  const spellCheck = useSpellCheck();
  const [attachNotice, setAttachNotice] = useState<string | null>(null);
  const [recallNotice, setRecallNotice] = useState<string | null>(null);
  // During a graceful pause of the pane's machine a message waits; sending stays allowed.
  const pauseRows = usePauseRows();
  const pausedHere =
    pauseRows !== null &&
    pane !== null &&
    (barrierUp(pauseRows, pane.machineId) ||
      liveMemberFor(pauseRows, pane.machineId, pane.paneId) !== null);
  const [referenceNotice, setReferenceNotice] = useState(false);
  const [highlight, setHighlight] = useState<number | null>(null);
  const [question, setQuestion] = useState<string | null>(null);
  const [stashOpen, setStashOpen] = useState(false);
  const box = useRef<HTMLTextAreaElement>(null);
  const confirm = useRef<HTMLButtonElement>(null);
  const caretToEnd = useRef(false);
  const takingBack = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const focusBox = useCallback(() => box.current?.focus({ preventScroll: true }), []);
  const viewer = useImageViewer(focusBox);
  useEffect(() => {
    if (focused) focusBox();
  }, [focused, focusBox]);

  const turnRuns = running(turn);
  const canSteer = turnRuns && !offline && props.onSteer !== undefined;
  const sendChord = keybinding('composer-send').keys;
  const queueChord = keybinding('composer-queue').keys;

  // The box grows with its words up to MAX_LINES lines, then scrolls.
  useLayoutEffect(() => {
    const el = box.current;
    if (el === null) return;
    const style = getComputedStyle(el);
    const line = parseFloat(style.lineHeight) || 13 * 1.5;
    const frame =
      (parseFloat(style.paddingTop) || 0) +
      (parseFloat(style.paddingBottom) || 0) +
      (parseFloat(style.borderTopWidth) || 0) +
      (parseFloat(style.borderBottomWidth) || 0);
    el.style.height = 'auto';
    const most = line * MAX_LINES + frame;
    const wanted = el.scrollHeight + (parseFloat(style.borderTopWidth) || 0) * 2;
    el.style.height = `${Math.min(wanted, most)}px`;
    el.style.overflowY = wanted > most ? 'auto' : 'hidden';
    if (caretToEnd.current) {
      caretToEnd.current = false;
      el.setSelectionRange(el.value.length, el.value.length);
    }
  }, [text]);

  // ---- Slash popover --------------------------------------------------------------------------
  const query = slashQuery(text);
  const ranked = query === null ? [] : rankCommands(commands, query);
  const popoverOpen = ranked.length > 0;
  const shown =
    highlight !== null && highlight < ranked.length ? highlight : defaultHighlight(ranked);
  const complete = (at: number) => {
    const entry = ranked[at];
    if (entry === undefined || entry.command.unsupported !== undefined) return;
    setText(`/${entry.command.name} `);
    setHighlight(null);
    focusBox();
  };

  // ---- Sending --------------------------------------------------------------------------------
  const hasWords = text.trim() !== '';
  const empty = !hasWords && images.length === 0 && skills.length === 0;
  const deliver = (delivery: Delivery) => {
    const { text: body, heldBack } = composeMessage(
      text,
      quotes,
      references,
      pane?.machineId ?? '',
    );
    if (body === '' && images.length === 0 && skills.length === 0) return;
    const payload = images.map(payloadOf);
    const steer = props.onSteer;
    const ok =
      delivery === 'steer' && steer !== undefined && skills.length === 0
        ? steer(body, payload)
        : props.onSend(body, payload, skills);
    if (!ok) return;
    emptied(heldBack);
  };
  /** After a send or a hold: the box, its attachments and (unless some stayed behind) its chips. */
  const emptied = (heldBack: boolean) => {
    clear();
    attachments.write([]);
    setRecallNotice(null);
    if (heldBack) setReferenceNotice(true);
    else {
      setReferenceNotice(false);
      if (pane !== null) {
        writeDraftReferences(pane, []);
        writeDraftQuotes(pane, []);
      }
    }
    setQuestion(null);
  };
  const attempt = (delivery: Delivery) => {
    if (empty && references.length === 0 && quotes.length === 0) return;
    if (question !== null) {
      confirm.current?.focus();
      return;
    }
    if (delivery === 'send' && !offline && props.checkCacheWarning !== undefined) {
      const warning = props.checkCacheWarning();
      if (warning !== null) {
        setQuestion(warning);
        return;
      }
    }
    deliver(delivery);
  };
  const cancelQuestion = () => {
    setQuestion(null);
    focusBox();
  };
  useEffect(() => {
    if (question !== null) confirm.current?.focus();
  }, [question]);

  // ---- Putting things back into the box -------------------------------------------------------
  // What the box holds now: an answer that comes later merges with what was typed meanwhile.
  const latest = useRef({ text, skills, setText, setSkills, focusBox });
  useEffect(() => {
    latest.current = { text, skills, setText, setSkills, focusBox };
  });
  const takeIn = (held: { text: string; skills: readonly DraftSkill[]; images: DraftImage[] }) => {
    const now = latest.current;
    const merged = mergeRecall(
      { text: held.text, skills: [...held.skills] },
      { text: now.text, skills: now.skills },
    );
    caretToEnd.current = true;
    now.setText(merged.text);
    if (merged.skills.length !== now.skills.length) now.setSkills(merged.skills);
    if (held.images.length > 0) attachments.write([...held.images, ...attachments.read()]);
  };
  const dequeue = () => {
    if (queued === null) return;
    props.onDequeue?.();
    takeIn({ text: queued.text, skills: queued.skills, images: heldImages(queued.images) });
    focusBox();
  };
  const takeBack = (promptId: string) => {
    const unqueue = props.onUnqueue;
    if (unqueue === undefined) return;
    takingBack.current = true;
    void unqueue(promptId).then((outcome) => {
      takingBack.current = false;
      if (outcome === 'unsent') return;
      if (outcome === 'unanswered') {
        setRecallNotice(TAKE_BACK_UNCONFIRMED);
        return;
      }
      if (!outcome.taken) {
        setRecallNotice(NOT_TAKEN_BACK);
        return;
      }
      const held = {
        text: outcome.prompt.text,
        skills: outcome.prompt.skills,
        images: heldImages(outcome.prompt.images),
      };
      if (mounted.current) {
        takeIn(held);
        return;
      }
      // The box went meanwhile: the prompt waits in the pane's draft.
      if (pane === null) return;
      const stored = readDraft(pane);
      const merged = mergeRecall(
        { text: held.text, skills: [...held.skills] },
        { text: stored?.text ?? '', skills: stored?.skills ?? [] },
      );
      writeDraft(pane, merged);
      writeDraftAttachments(pane, [...held.images, ...readDraftAttachments(pane)]);
    });
  };
  /** Up in an empty box; true when something was recalled (or a take-back is under way). */
  const recall = (): boolean => {
    if (takingBack.current) return true;
    const plan = planRecall({
      held: queued !== null,
      waiting,
      canUnqueue: !offline && props.onUnqueue !== undefined,
      sentTexts,
    });
    switch (plan.kind) {
      case 'held':
        dequeue();
        return true;
      case 'unqueue':
        takeBack(plan.id);
        return true;
      case 'copy':
        caretToEnd.current = true;
        setText(plan.text);
        return true;
      default:
        return false;
    }
  };

  // ---- Stash ----------------------------------------------------------------------------------
  const stashOrList = () => {
    if (empty) {
      setStashOpen((open) => !open);
      return;
    }
    const entry = stashDraft({ text, skills, images }, props.sessionLabel ?? '');
    if (entry === null) return;
    clear();
    attachments.write([]);
    setRecallNotice(STASHED_NOTICE);
  };
  const apply = (id: string) => {
    const applied = applyStash(id);
    setStashOpen(false);
    focusBox();
    if (applied === null) return;
    setText(appendWithBlankLine(text, applied.text));
    if (skillsSupported) setSkills(mergeSkills(skills, applied.skills));
    if (applied.images.length > 0) attachments.write([...attachments.read(), ...applied.images]);
    setRecallNotice(stashNotice(applied, !skillsSupported));
  };

  // ---- Images ---------------------------------------------------------------------------------
  const attach = async (files: File[]) => {
    const result = await readAttachments(files);
    if (result.images.length > 0)
      attachments.write([...attachments.read(), ...heldImages(result.images)]);
    if (mounted.current) setAttachNotice(result.notice);
  };
  const removeImage = (id: number) =>
    attachments.write(attachments.read().filter((image) => image.id !== id));
  const viewerImages = images.map((image) => ({
    src: imageDataUrl(image),
    name: imageLabel(image),
    media_type: image.media_type,
    bytes: Math.floor((image.data.length * 3) / 4),
  }));

  // ---- The palette writes into the box ---------------------------------------------------------
  useEffect(() => {
    if (pane === null) return;
    return registerComposer(pane, {
      insert: (words) => {
        const held = latest.current;
        held.setText(held.text.trim() === '' ? words : `${held.text.trimEnd()}\n${words}`);
        held.focusBox();
      },
      attachSkill: (skill) => {
        const held = latest.current;
        const same = held.skills.some((s) => s.name === skill.name && s.bundled === skill.bundled);
        if (!same && held.skills.length < MAX_RECALL_SKILLS)
          held.setSkills([...held.skills, skill]);
        held.focusBox();
      },
    });
  }, [pane]);

  // ---- Keys -----------------------------------------------------------------------------------
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (e.key === 'Escape' && (question !== null || stashOpen)) {
      e.preventDefault();
      if (question !== null) cancelQuestion();
      else setStashOpen(false);
      return;
    }
    if (matchesChord(e, keybinding('composer-stash').keys)) {
      e.preventDefault();
      stashOrList();
      return;
    }
    if (isRecallPress(e) && !popoverOpen && empty) {
      if (recall()) e.preventDefault();
      return;
    }
    if (popoverOpen && plainKey(e) && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
      e.preventDefault();
      setHighlight(stepHighlight(ranked, shown, e.key === 'ArrowDown' ? 1 : -1));
      return;
    }
    if (popoverOpen && e.key === 'Tab' && plainKey(e)) {
      e.preventDefault();
      complete(shown);
      return;
    }
    if (!matchesChord(e, sendChord)) return;
    e.preventDefault();
    if (popoverOpen && query !== null && !isExactCommand(commands, query)) {
      complete(shown === -1 ? 0 : shown);
      return;
    }
    if (compact) {
      // On a phone Enter is a newline; Send is a button.
      const el = e.currentTarget;
      const at = el.selectionStart;
      setText(`${text.slice(0, at)}\n${text.slice(el.selectionEnd)}`);
      return;
    }
    const delivery = turnRuns
      ? deliveryFor(enterMode, canSteer, matchesChord(e, queueChord))
      : 'send';
    attempt(delivery);
  };

  // ---- Drawing --------------------------------------------------------------------------------
  const steerKeys = enterMode === 'steer' ? sendChord : queueChord;
  const otherKeys = enterMode === 'steer' ? queueChord : sendChord;
  const showSteerNote =
    enterMode === 'steer' && turnRuns && !offline && props.onSteer === undefined && !compact;
  const showReferenceNotice = referenceNotice && (references.length > 0 || quotes.length > 0);
  const labelled = (word: string) => (compact ? null : <span>{word}</span>);
  const cameraOffered = deviceFeatures().cameraCapture;

  return (
    <div className="composer" data-compact={compact || undefined}>
      {question !== null && (
        <div className="composer-question" role="alert">
          <p className="composer-question-text">{question}</p>
          <div className="composer-question-actions">
            <button
              ref={confirm}
              type="button"
              className="button button-primary"
              onClick={() => deliver('send')}
              onKeyDown={(e) => {
                if (e.key === 'Escape') cancelQuestion();
              }}
            >
              Send anyway
            </button>
            <button type="button" className="button" onClick={cancelQuestion}>
              Cancel
            </button>
            <button
              type="button"
              className="button"
              onClick={() => {
                props.onMuteCacheWarning?.();
                deliver('send');
              }}
            >
              Don&apos;t warn again for this session
            </button>
          </div>
        </div>
      )}
      {stashOpen && (
        <StashList
          onApply={apply}
          onClose={() => {
            setStashOpen(false);
            focusBox();
          }}
        />
      )}
      {waiting.length > 0 && (
        <div className="composer-waiting">
          <p className="composer-waiting-status" role="status">
            {`${waiting.length} ${waiting.length === 1 ? 'prompt is' : 'prompts are'} waiting to be sent`}
          </p>
          <ul className="composer-waiting-list">
            {waiting.map((prompt) => {
              const line = promptLine(prompt);
              return (
                <li key={prompt.id} className="composer-waiting-line">
                  <Hourglass size={14} />
                  <span className="composer-waiting-text">{line}</span>
                  {props.onUnqueue !== undefined && (
                    <button
                      type="button"
                      className="composer-take-back"
                      aria-label={`Do not send "${line}"`}
                      title="Do not send"
                      onClick={() => takeBack(prompt.id)}
                    >
                      ×
                    </button>
                  )}
                </li>
              );
            })}
          </ul>
        </div>
      )}
      {queued !== null && (
        <button
          type="button"
          className="composer-held"
          aria-label="Edit the queued message"
          onClick={dequeue}
        >
          <Hourglass size={14} />
          {HELD_MESSAGE_LABEL}
        </button>
      )}
      <ComposerChips
        quotes={quotes}
        references={references}
        skills={skills}
        onRemoveQuote={(id) => {
          if (pane !== null)
            writeDraftQuotes(
              pane,
              quotes.filter((q) => q.id !== id),
            );
        }}
        onRemoveReference={(reference) => {
          if (pane !== null)
            writeDraftReferences(
              pane,
              references.filter((r) => r !== reference),
            );
        }}
        onRemoveSkill={(skill) => setSkills(skills.filter((s) => s !== skill))}
      />
      {props.limitHold !== undefined && readPoolOut(props.limitHold.pane) !== undefined && (
        <LimitHoldAction
          {...props.limitHold}
          text={composeMessage(text, quotes, references, pane?.machineId ?? '').text}
          hasAttachments={images.length > 0 || skills.length > 0 || references.length > 0}
          onHeld={() => emptied(false)}
        />
      )}
      {attachNotice !== null && (
        <p className="composer-notice" role="alert">
          {attachNotice}
        </p>
      )}
      {showSteerNote && <p className="composer-note">{NO_STEER_HINT}</p>}
      {pausedHere && (
        <p className="composer-note" role="status">
          {compact ? COMPOSER_PAUSE_HINT_COMPACT : COMPOSER_PAUSE_HINT}
        </p>
      )}
      {recallNotice !== null && (
        <p className="composer-note" role="status">
          {recallNotice}
        </p>
      )}
      {showReferenceNotice && (
        <p className="composer-note" role="status">
          {HELD_BACK_NOTICE}
        </p>
      )}
      {images.length > 0 && (
        <ul className="composer-thumbs" aria-label="Attached images">
          {images.map((image, at) => (
            <li key={image.id} className="composer-thumb">
              <button
                type="button"
                className="composer-thumb-open"
                aria-label={`Open attached ${imageLabel(image)}`}
                onClick={() => viewer.open(viewerImages, at)}
              >
                <img src={imageDataUrl(image)} alt={`Attached ${imageLabel(image)}`} />
              </button>
              <button
                type="button"
                className="composer-thumb-remove"
                aria-label={`Remove image ${imageLabel(image)}`}
                title="Remove"
                onClick={() => removeImage(image.id)}
              >
                <Cross size={12} />
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="composer-row">
        {popoverOpen && (
          <ul className="composer-slash" role="listbox" aria-label="Slash commands">
            {ranked.map((entry, at) => {
              const heading =
                at === 0 || ranked[at - 1]!.builtin !== entry.builtin
                  ? entry.builtin
                    ? 'Built-in'
                    : 'Custom'
                  : null;
              const disabled = entry.command.unsupported !== undefined;
              return (
                <li key={`${entry.builtin}\n${entry.command.name}`} role="presentation">
                  {heading !== null && (
                    <div className="composer-slash-heading" role="presentation">
                      {heading}
                    </div>
                  )}
                  <div
                    role="option"
                    className="composer-slash-entry"
                    aria-selected={at === shown}
                    aria-disabled={disabled || undefined}
                    onMouseEnter={() => setHighlight(at)}
                    onMouseDown={(e) => {
                      e.preventDefault();
                      complete(at);
                    }}
                  >
                    <span className="composer-slash-name">/{entry.command.name}</span>
                    {entry.command.description !== undefined && (
                      <span className="composer-slash-description">
                        {entry.command.description}
                      </span>
                    )}
                    {disabled && (
                      <span className="composer-slash-unsupported">
                        {entry.command.unsupported}
                      </span>
                    )}
                  </div>
                </li>
              );
            })}
          </ul>
        )}
        <AttachControl
          icon={Paperclip}
          label="Attach image"
          multiple
          compact={compact}
          onFiles={attach}
        />
        {cameraOffered && (
          <AttachControl
            icon={Camera}
            label="Take photo"
            capture="environment"
            compact={compact}
            onFiles={attach}
          />
        )}
        <button
          type="button"
          className="button composer-icon-button"
          aria-label="Stash draft or show stashed drafts"
          title="Stash draft or show stashed drafts"
          onClick={stashOrList}
        >
          <Archive />
        </button>
        <textarea
          ref={box}
          className="composer-input"
          aria-label="Message"
          placeholder={`${PLACEHOLDER} / for commands`}
          spellCheck={spellCheck}
          rows={compact ? 2 : 1}
          value={text}
          aria-expanded={popoverOpen}
          onChange={(e) => {
            setText(e.target.value);
            setHighlight(null);
          }}
          onKeyDown={onKeyDown}
          onPaste={(e) => {
            const files = Array.from(e.clipboardData.files);
            if (files.length === 0) return;
            e.preventDefault();
            void attach(files);
          }}
        />
        {offline ? (
          <button
            type="button"
            className="button button-primary composer-action"
            aria-label="Queue message"
            onClick={() => attempt('send')}
          >
            <Send />
            {labelled('Queue')}
          </button>
        ) : turnRuns ? (
          <>
            {canSteer && (hasWords || images.length > 0) && (
              <button
                type="button"
                className="button button-primary composer-action"
                aria-label="Steer"
                title={steerTooltip(chordLabel(steerKeys), chordLabel(otherKeys))}
                onClick={() => attempt('steer')}
              >
                <Send />
                {labelled('Steer')}
              </button>
            )}
            <button
              type="button"
              className="button composer-action"
              aria-label="Interrupt"
              onClick={props.onInterrupt}
            >
              <Stop />
              {labelled('Interrupt')}
            </button>
          </>
        ) : (
          <button
            type="button"
            className="button button-primary composer-action"
            aria-label="Send"
            onClick={() => attempt('send')}
          >
            <Send />
            {labelled('Send')}
          </button>
        )}
      </div>
      {viewer.element}
    </div>
  );
}
