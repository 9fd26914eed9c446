// The highlighted words row of Appearance: the default look of a marked word, a live preview
// drawn by the feed's own renderer and matcher, the everywhere list and the active workspace's,
// and one word's own style, edited under its list. It holds no copy of the lists or styles: it
// draws the store and writes every change straight back.

import { useId, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { buildKeywordMatcher } from '../../agent/keywords';
import { MarkdownText } from '../../agent/markdownView';
import {
  DEFAULT_HIGHLIGHT_STYLE,
  HIGHLIGHT_COLOURS,
  HIGHLIGHT_COLOUR_TOKENS,
  HIGHLIGHT_STRENGTH_STEP,
  MAX_HIGHLIGHT_STRENGTH,
  MIN_HIGHLIGHT_STRENGTH,
  resolveHighlightStyle,
  sameStyle,
  type HighlightColour,
  type HighlightLook,
  type HighlightOverride,
  type HighlightStyle,
  type HighlightTreatment,
} from '../../settings/highlight';
import { keywordKey, MAX_KEYWORD_LENGTH } from '../../settings/keywords';
import {
  addKeyword,
  removeKeyword,
  setHighlightStyle,
  WORD_STYLE_NO_ROOM,
  writeWordOverride,
  type KeywordList,
  type WordStylePatch,
} from '../../settings/keywordWrites';
import { usePreferences } from '../../settings/preferences';
import { Segmented, Slider, Switch } from '../kit/controls';
import { AddField, ChipList, SettingsRow, type SettingsWorkspace } from './SettingsRow';

const capital = (word: string) => word.charAt(0).toUpperCase() + word.slice(1);
const SAMPLE_WORDS = ['deploy', 'review'];
const MARKDOWN_SIGNS = /[`*_[\]()<>\\#|~!]/;

/** The two preview words: one without its own style and one with, else the sample words. */
export function previewWords(
  words: readonly string[],
  overrides: HighlightLook['overrides'],
): { words: string[]; sample: boolean } {
  const plain = words.filter((w) => !MARKDOWN_SIGNS.test(w));
  const own = (w: string) => Object.hasOwn(overrides, keywordKey(w));
  const picked = [plain.find((w) => !own(w)), plain.find(own)].filter(
    (w): w is string => w !== undefined,
  );
  return picked.length > 0
    ? { words: picked, sample: false }
    : { words: SAMPLE_WORDS, sample: true };
}

export function previewReply(words: readonly string[]): string {
  const first = words[0] ?? '';
  const second = words[1] ?? first;
  return `Checked the ${first} step: it passed, so ${second} comes next. See [the release notes](https://example.com/release-notes), or run \`${first} --check\` again.`;
}

type Inherit = 'inherit';
const INHERIT: Inherit = 'inherit';
const TREATMENT_NAMES: Readonly<Record<HighlightTreatment, string>> = {
  fill: 'Fill',
  underline: 'Underline',
  both: 'Both',
};
const UNDERLINE_HINT = 'Strength tints the fill, so an underline has none.';

const colourDot = (colour: HighlightColour) => `var(${HIGHLIGHT_COLOUR_TOKENS[colour]})`;
const ownStyleOf = (look: HighlightLook, word: string): HighlightOverride | undefined => {
  const key = keywordKey(word);
  return Object.hasOwn(look.overrides, key) ? look.overrides[key] : undefined;
};

interface Choice<V extends string> {
  value: V;
  label: string;
  icon?: ReactNode;
}

/** A radio group of `choices`; with `inherit` (its name), a first choice that clears the value. */
function InheritableChoice<V extends string>(props: {
  label: string;
  value: V | null;
  choices: readonly Choice<V>[];
  inherit?: string;
  onChange: (value: V | null) => void;
}) {
  const inherit = props.inherit;
  return (
    <Segmented<V | Inherit>
      label={props.label}
      value={props.value ?? INHERIT}
      options={[
        ...(inherit !== undefined ? [{ value: INHERIT, label: `Inherit (${inherit})` }] : []),
        ...props.choices,
      ]}
      onChange={(value) => props.onChange(value === INHERIT ? null : (value as V))}
    />
  );
}

const COLOUR_CHOICES: readonly Choice<HighlightColour>[] = HIGHLIGHT_COLOURS.map((colour) => ({
  value: colour,
  label: capital(colour),
  icon: (
    <span
      className="settings-chip-dot"
      aria-hidden="true"
      style={{ background: colourDot(colour) }}
    />
  ),
}));
const TREATMENT_CHOICES: readonly Choice<HighlightTreatment>[] = (
  Object.keys(TREATMENT_NAMES) as HighlightTreatment[]
).map((treatment) => ({ value: treatment, label: TREATMENT_NAMES[treatment] }));

/** Colour swatches as one radio group; with `inherit`, a first choice that clears the colour. */
export function ColourField(props: {
  value: HighlightColour | null;
  inherit?: HighlightColour;
  onChange: (colour: HighlightColour | null) => void;
}) {
  return (
    <InheritableChoice
      label="Colour"
      value={props.value}
      choices={COLOUR_CHOICES}
      inherit={props.inherit !== undefined ? capital(props.inherit) : undefined}
      onChange={props.onChange}
    />
  );
}

/** Fill, Underline, Both; with `inherit`, a first choice that clears the treatment. */
export function TreatmentField(props: {
  value: HighlightTreatment | null;
  inherit?: HighlightTreatment;
  onChange: (treatment: HighlightTreatment | null) => void;
}) {
  return (
    <InheritableChoice
      label="Treatment"
      value={props.value}
      choices={TREATMENT_CHOICES}
      inherit={props.inherit !== undefined ? TREATMENT_NAMES[props.inherit] : undefined}
      onChange={props.onChange}
    />
  );
}

/**
 * The strength slider: the thumb moves a draft the preview follows, the store is written once the
 * value settles. With `inherit`, a switch beside it clears the word's own strength.
 */
export function StrengthField(props: {
  value: number;
  draft: number | null;
  onDraft: (strength: number | null) => void;
  onSettle: (strength: number) => void;
  underline: boolean;
  inherit?: { value: number; on: boolean; onChange: (on: boolean) => void };
}) {
  const id = useId();
  const hintId = useId();
  const shown = props.draft ?? props.value;
  return (
    <div className="highlight-strength-field">
      <label className="highlight-strength" htmlFor={id}>
        <span>Strength</span>
        <Slider
          id={id}
          min={MIN_HIGHLIGHT_STRENGTH}
          max={MAX_HIGHLIGHT_STRENGTH}
          step={HIGHLIGHT_STRENGTH_STEP}
          value={shown}
          readout={`${shown}%`}
          disabled={props.underline}
          describedBy={props.underline ? hintId : undefined}
          onInput={props.onDraft}
          onCommit={(strength) => {
            props.onDraft(null);
            if (strength !== props.value) props.onSettle(strength);
          }}
        />
      </label>
      {props.inherit !== undefined && (
        <Switch
          label={`Inherit (${props.inherit.value}%)`}
          checked={props.inherit.on}
          onChange={props.inherit.onChange}
        />
      )}
      {props.underline && (
        <span className="settings-row-note" id={hintId}>
          {UNDERLINE_HINT}
        </span>
      )}
    </div>
  );
}

function HighlightPreview(props: {
  everywhere: string[];
  workspace: string[] | undefined;
  /** The stored look, which picks the words. */
  look: HighlightLook;
  /** The look drawn: the stored one with the strength being dragged. */
  drawn: HighlightLook;
}) {
  const all = [...props.everywhere, ...(props.workspace ?? [])];
  const picked = previewWords(all, props.look.overrides);
  const matcher = picked.sample
    ? buildKeywordMatcher(picked.words, undefined, { style: props.drawn.style, overrides: {} })
    : buildKeywordMatcher(props.everywhere, props.workspace, props.drawn);
  return (
    <div className="highlight-preview" role="group" aria-label="Highlighted words preview">
      {picked.sample && (
        <p className="settings-row-note">
          Sample words until you add your own: {picked.words.join(', ')}
        </p>
      )}
      <div className="agent-reply" data-kind="assistant">
        <MarkdownText text={previewReply(picked.words)} matcher={matcher} />
      </div>
    </div>
  );
}

export function HighlightDefaults(props: {
  style: HighlightStyle;
  draft: number | null;
  onDraft: (strength: number | null) => void;
}) {
  const { style } = props;
  const isDefault = sameStyle(style, DEFAULT_HIGHLIGHT_STYLE);
  return (
    <div className="highlight-defaults" role="group" aria-label="Default look">
      <span className="settings-row-label">Default look</span>
      <ColourField
        value={style.colour}
        onChange={(colour) => {
          if (colour !== null) setHighlightStyle({ colour });
        }}
      />
      <StrengthField
        value={style.strength}
        draft={props.draft}
        onDraft={props.onDraft}
        onSettle={(strength) => setHighlightStyle({ strength })}
        underline={style.treatment === 'underline'}
      />
      <TreatmentField
        value={style.treatment}
        onChange={(treatment) => {
          if (treatment !== null) setHighlightStyle({ treatment });
        }}
      />
      <button
        type="button"
        className="settings-button"
        aria-disabled={isDefault || undefined}
        onClick={() => {
          if (!isDefault) setHighlightStyle(DEFAULT_HIGHLIGHT_STYLE);
        }}
      >
        Reset to default
      </button>
    </div>
  );
}

/** One word's own style over the default look; each control may go back to inheriting it. */
export function WordStyleEditor(props: {
  id: string;
  word: string;
  look: HighlightLook;
  draft: number | null;
  onDraft: (strength: number | null) => void;
}) {
  const { word, look } = props;
  const [problem, setProblem] = useState<string | null>(null);
  const own = ownStyleOf(look, word);
  const resolved = resolveHighlightStyle(look.style, own);
  const write = (patch: WordStylePatch | 'clear') =>
    setProblem(writeWordOverride(word, patch) ? null : WORD_STYLE_NO_ROOM);
  return (
    <div
      className="highlight-word-editor"
      id={props.id}
      role="group"
      aria-label={`Style for ${word}`}
    >
      <span className="settings-row-label">Style for {word}</span>
      <ColourField
        value={own?.colour ?? null}
        inherit={look.style.colour}
        onChange={(colour) => write({ colour })}
      />
      <StrengthField
        value={resolved.strength}
        draft={props.draft}
        onDraft={props.onDraft}
        onSettle={(strength) => write({ strength })}
        underline={resolved.treatment === 'underline'}
        inherit={{
          value: look.style.strength,
          on: own?.strength === undefined,
          onChange: (on) => write({ strength: on ? null : resolved.strength }),
        }}
      />
      <TreatmentField
        value={own?.treatment ?? null}
        inherit={look.style.treatment}
        onChange={(treatment) => write({ treatment })}
      />
      <button
        type="button"
        className="settings-button"
        aria-disabled={own === undefined || undefined}
        onClick={() => {
          if (own !== undefined) write('clear');
        }}
      >
        Use default
      </button>
      {problem !== null && (
        <p className="settings-field-error" role="alert">
          {problem}
        </p>
      )}
    </div>
  );
}

/** The word whose style editor is open, in the list it was opened from. */
export interface OpenWord {
  list: string;
  word: string;
}

const listId = (list: KeywordList) => (list.kind === 'everywhere' ? '' : `w:${list.key}`);

function WordList(props: {
  title: string;
  list: KeywordList;
  words: string[];
  where: string;
  knownIds: readonly string[] | null;
  look: HighlightLook;
  open: OpenWord | null;
  onOpen: (open: OpenWord | null) => void;
  draft: number | null;
  onDraft: (strength: number | null) => void;
}) {
  const [draft, setDraft] = useState('');
  const [problem, setProblem] = useState<string | null>(null);
  const headingId = useId();
  const editorId = useId();
  const chips = useRef(new Map<string, HTMLButtonElement>());
  const id = listId(props.list);
  const openWord = props.open?.list === id ? props.open.word : null;
  const add = () => {
    const refusal = addKeyword(props.list, draft, props.knownIds);
    if (refusal !== null) {
      setProblem(refusal);
      return;
    }
    setProblem(null);
    if (draft.trim() !== '') setDraft('');
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'Escape' || openWord === null || event.defaultPrevented) return;
    // The open editor owns this Escape: settings stay.
    event.preventDefault();
    props.onOpen(null);
    chips.current.get(openWord)?.focus();
  };
  const everywhere = props.list.kind === 'everywhere';
  return (
    <div className="highlight-list" onKeyDown={onKeyDown}>
      <span className="settings-row-label" id={headingId}>
        {props.title}
      </span>
      <ChipList
        labelledBy={headingId}
        chips={props.words.map((word) => {
          const own = ownStyleOf(props.look, word);
          const expanded = openWord === word;
          return {
            key: word,
            label: word,
            open: {
              name: own !== undefined ? `${word}, own style` : word,
              expanded,
              controls: expanded ? editorId : undefined,
              dot:
                own !== undefined
                  ? colourDot(resolveHighlightStyle(props.look.style, own).colour)
                  : undefined,
              onOpen: () => props.onOpen(expanded ? null : { list: id, word }),
              ref: (element) => {
                if (element) chips.current.set(word, element);
                else chips.current.delete(word);
              },
            },
            remove: {
              name: `Remove ${word} ${everywhere ? 'from everywhere' : `from ${props.where}`}`,
              onRemove: () => removeKeyword(props.list, word),
            },
          };
        })}
      />
      {openWord !== null && (
        <WordStyleEditor
          key={openWord}
          id={editorId}
          word={openWord}
          look={props.look}
          draft={props.draft}
          onDraft={props.onDraft}
        />
      )}
      <AddField
        name={
          everywhere
            ? 'Add a highlighted word everywhere'
            : `Add a highlighted word in ${props.where}`
        }
        maxLength={MAX_KEYWORD_LENGTH}
        buttonLabel={everywhere ? 'Add everywhere' : `Add to ${props.where}`}
        draft={draft}
        onDraft={(text) => {
          setDraft(text);
          setProblem(null);
        }}
        onAdd={add}
        problem={problem}
      />
    </div>
  );
}

/** The stored look with the strengths being dragged laid over it, for the preview. */
export function drawnLook(
  look: HighlightLook,
  defaultDraft: number | null,
  word: { word: string; strength: number } | null,
): HighlightLook {
  const style = defaultDraft === null ? look.style : { ...look.style, strength: defaultDraft };
  if (word === null) return { style, overrides: look.overrides };
  const key = keywordKey(word.word);
  const own = Object.hasOwn(look.overrides, key) ? look.overrides[key] : undefined;
  const overrides = Object.fromEntries([
    ...Object.entries(look.overrides).filter(([k]) => k !== key),
    [key, { ...own, strength: word.strength }],
  ]);
  return { style, overrides };
}

export function HighlightedWords(props: {
  activeWorkspace: SettingsWorkspace | null;
  knownWorkspaceIds: readonly string[] | null;
}) {
  const p = usePreferences();
  const [defaultDraft, setDefaultDraft] = useState<number | null>(null);
  const [openState, setOpen] = useState<OpenWord | null>(null);
  const [wordDraft, setWordDraft] = useState<number | null>(null);
  const workspace = props.activeWorkspace;
  const workspaceWords =
    workspace !== null && Object.hasOwn(p.workspaceKeywords, workspace.key)
      ? p.workspaceKeywords[workspace.key]
      : undefined;
  const wordsOf = (list: string): readonly string[] =>
    list === ''
      ? p.chatKeywords
      : workspace !== null && list === `w:${workspace.key}`
        ? (workspaceWords ?? [])
        : [];
  // A word that left its list (removed, synced away) closes its editor.
  const open =
    openState !== null && wordsOf(openState.list).includes(openState.word) ? openState : null;
  // Forgotten at once, so the word coming back later does not reopen it.
  if (openState !== null && open === null) setOpen(null);
  const choose = (next: OpenWord | null) => {
    setOpen(next);
    setWordDraft(null);
  };
  const look: HighlightLook = { style: p.chatHighlightStyle, overrides: p.chatHighlightOverrides };
  // A word's strength draft counts only while its editor is open.
  const drawn = drawnLook(
    look,
    defaultDraft,
    open !== null && wordDraft !== null ? { word: open.word, strength: wordDraft } : null,
  );
  const listProps = {
    knownIds: null,
    look,
    open,
    onOpen: choose,
    draft: wordDraft,
    onDraft: setWordDraft,
  };
  return (
    <SettingsRow
      label="Highlighted words"
      description="marked in agent replies: whole words, any case"
      stacked
    >
      <HighlightDefaults
        style={p.chatHighlightStyle}
        draft={defaultDraft}
        onDraft={setDefaultDraft}
      />
      <HighlightPreview
        everywhere={p.chatKeywords}
        workspace={workspaceWords}
        look={look}
        drawn={drawn}
      />
      <WordList
        {...listProps}
        title="Everywhere"
        list={{ kind: 'everywhere' }}
        words={p.chatKeywords}
        where="everywhere"
      />
      {workspace !== null && (
        <WordList
          {...listProps}
          title={`In ${workspace.name}`}
          list={{ kind: 'workspace', key: workspace.key }}
          words={workspaceWords ?? []}
          where={workspace.name}
          knownIds={props.knownWorkspaceIds}
        />
      )}
    </SettingsRow>
  );
}
