// The highlighted words row of Appearance: the default look of a marked word, a live preview
// drawn by the feed's own renderer and matcher, the everywhere list and the active workspace's.
// It holds no copy of the lists: it draws the store and writes every change straight back.

import { useId, useState } from 'react';
import { buildKeywordMatcher } from '../../agent/keywords';
import { MarkdownText } from '../../agent/markdownView';
import {
  DEFAULT_HIGHLIGHT_STYLE,
  HIGHLIGHT_COLOURS,
  HIGHLIGHT_COLOUR_TOKENS,
  HIGHLIGHT_STRENGTH_STEP,
  MAX_HIGHLIGHT_STRENGTH,
  MIN_HIGHLIGHT_STRENGTH,
  sameStyle,
  type HighlightColour,
  type HighlightLook,
  type HighlightTreatment,
} from '../../settings/highlight';
import { keywordKey, MAX_KEYWORD_LENGTH } from '../../settings/keywords';
import {
  addKeyword,
  removeKeyword,
  setHighlightStyle,
  type KeywordList,
} from '../../settings/keywordWrites';
import { usePreferences } from '../../settings/preferences';
import { Segmented, Slider } from '../kit/controls';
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

function HighlightPreview(props: {
  everywhere: string[];
  workspace: string[] | undefined;
  look: HighlightLook;
}) {
  const all = [...props.everywhere, ...(props.workspace ?? [])];
  const picked = previewWords(all, props.look.overrides);
  const matcher = picked.sample
    ? buildKeywordMatcher(picked.words, undefined, { style: props.look.style, overrides: {} })
    : buildKeywordMatcher(props.everywhere, props.workspace, props.look);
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

function HighlightDefaults() {
  const style = usePreferences().chatHighlightStyle;
  const [draft, setDraft] = useState<number | null>(null);
  const strengthId = useId();
  const underline = style.treatment === 'underline';
  const isDefault = sameStyle(style, DEFAULT_HIGHLIGHT_STYLE);
  return (
    <div className="highlight-defaults" role="group" aria-label="Default look">
      <span className="settings-row-label">Default look</span>
      <Segmented<HighlightColour>
        label="Colour"
        value={style.colour}
        options={HIGHLIGHT_COLOURS.map((colour) => ({
          value: colour,
          label: capital(colour),
          icon: (
            <span
              className="settings-chip-dot"
              aria-hidden="true"
              style={{ background: `var(${HIGHLIGHT_COLOUR_TOKENS[colour]})` }}
            />
          ),
        }))}
        onChange={(colour) => setHighlightStyle({ colour })}
      />
      <label className="highlight-strength" htmlFor={strengthId}>
        <span>Strength</span>
        <Slider
          id={strengthId}
          min={MIN_HIGHLIGHT_STRENGTH}
          max={MAX_HIGHLIGHT_STRENGTH}
          step={HIGHLIGHT_STRENGTH_STEP}
          value={draft ?? style.strength}
          readout={`${draft ?? style.strength}%`}
          disabled={underline}
          onInput={setDraft}
          onCommit={(strength) => {
            setDraft(null);
            if (strength !== style.strength) setHighlightStyle({ strength });
          }}
        />
      </label>
      {underline && (
        <span className="settings-row-note">
          Strength tints the fill, so an underline has none.
        </span>
      )}
      <Segmented<HighlightTreatment>
        label="Treatment"
        value={style.treatment}
        options={[
          { value: 'fill', label: 'Fill' },
          { value: 'underline', label: 'Underline' },
          { value: 'both', label: 'Both' },
        ]}
        onChange={(treatment) => setHighlightStyle({ treatment })}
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

function WordList(props: {
  title: string;
  list: KeywordList;
  words: string[];
  where: string;
  knownIds: readonly string[] | null;
}) {
  const [draft, setDraft] = useState('');
  const [problem, setProblem] = useState<string | null>(null);
  const headingId = useId();
  const add = () => {
    const refusal = addKeyword(props.list, draft, props.knownIds);
    if (refusal !== null) {
      setProblem(refusal);
      return;
    }
    setProblem(null);
    if (draft.trim() !== '') setDraft('');
  };
  const everywhere = props.list.kind === 'everywhere';
  return (
    <div className="highlight-list">
      <span className="settings-row-label" id={headingId}>
        {props.title}
      </span>
      <ChipList
        labelledBy={headingId}
        chips={props.words.map((word) => ({
          key: word,
          label: word,
          remove: {
            name: `Remove ${word} ${everywhere ? 'from everywhere' : `from ${props.where}`}`,
            onRemove: () => removeKeyword(props.list, word),
          },
        }))}
      />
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

export function HighlightedWords(props: {
  activeWorkspace: SettingsWorkspace | null;
  knownWorkspaceIds: readonly string[] | null;
}) {
  const p = usePreferences();
  const workspace = props.activeWorkspace;
  const workspaceWords =
    workspace !== null && Object.hasOwn(p.workspaceKeywords, workspace.key)
      ? p.workspaceKeywords[workspace.key]
      : undefined;
  const look: HighlightLook = { style: p.chatHighlightStyle, overrides: p.chatHighlightOverrides };
  return (
    <SettingsRow
      label="Highlighted words"
      description="marked in agent replies: whole words, any case"
      stacked
    >
      <HighlightDefaults />
      <HighlightPreview everywhere={p.chatKeywords} workspace={workspaceWords} look={look} />
      <WordList
        title="Everywhere"
        list={{ kind: 'everywhere' }}
        words={p.chatKeywords}
        where="everywhere"
        knownIds={null}
      />
      {workspace !== null && (
        <WordList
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
