// The general glyph set: the sidebar's glyphs, the glyphs of plugin tool rows and the agent
// feed's marks. Each draws in the current text colour, 16 px unless told, hidden from assistive
// technology (the text beside it says what it means).
import type { ComponentType } from 'react';
import {
  AppWindow,
  ChartColumn,
  Archive as ArchiveBox,
  ArrowDown,
  Ban,
  Bot,
  Brain as BrainMark,
  Camera as CameraMark,
  Check as CheckMark,
  ChevronDown as CaretDown,
  ChevronLeft as CaretLeft,
  ChevronRight as CaretRight,
  ClipboardPaste,
  Clock as ClockFace,
  Copy,
  Database,
  Download,
  Columns2,
  Ellipsis,
  Expand,
  Eye,
  EyeOff,
  File as FileMark,
  FileCode,
  Folder as FolderMark,
  Funnel,
  Globe,
  Hourglass as HourglassMark,
  Image as ImageMark,
  Keyboard,
  KeyRound,
  Lock,
  Star,
  Moon,
  Pause,
  Pin,
  Play,
  Unplug,
  LoaderCircle,
  MessagesSquare,
  MessageSquare,
  type LucideProps,
  Monitor,
  Paperclip as PaperclipMark,
  GitBranch,
  GitCommitHorizontal,
  Tag,
  Cloud,
  ArrowLeft,
  Rows3,
  LayoutGrid,
  Pencil,
  PencilLine,
  Plus as PlusSign,
  Puzzle,
  RefreshCw,
  RotateCcw,
  Scissors as ScissorsMark,
  SendHorizontal,
  Share2,
  ShieldCheck,
  Snowflake as SnowflakeMark,
  Sparkles,
  Rows2,
  Search as Magnifier,
  Square,
  SquareTerminal,
  StickyNote,
  Terminal,
  Trash,
  TriangleAlert,
  Wrench,
  X,
  ZoomIn,
  CornerLeftUp,
  Kanban,
  ListChecks,
  ListTree,
} from 'lucide-react';

export type GlyphWeight = 'light' | 'regular' | 'bold';

export interface GlyphProps {
  size?: number | string;
  weight?: GlyphWeight;
  className?: string;
}

export const GLYPH_STROKE: Readonly<Record<GlyphWeight, number>> = {
  light: 1.5,
  regular: 2,
  bold: 2.5,
};

function glyph(Icon: ComponentType<LucideProps>): ComponentType<GlyphProps> {
  return function Glyph({ size = 16, weight = 'regular', className }: GlyphProps) {
    return (
      <Icon
        size={size}
        strokeWidth={GLYPH_STROKE[weight]}
        className={className}
        aria-hidden="true"
        focusable="false"
      />
    );
  };
}

// Six teeth around a ring: each tooth is a flat-topped step out from the rim.
const GEAR_PATH = (() => {
  const point = (radius: number, degrees: number) => {
    const a = ((degrees - 90) * Math.PI) / 180;
    return `${(12 + radius * Math.cos(a)).toFixed(2)} ${(12 + radius * Math.sin(a)).toFixed(2)}`;
  };
  const steps: string[] = [];
  for (let tooth = 0; tooth < 6; tooth++) {
    const at = tooth * 60;
    steps.push(point(7.2, at - 20), point(9.8, at - 11), point(9.8, at + 11), point(7.2, at + 20));
  }
  return `M${steps.join(' L')} Z`;
})();

function GearMark({ size = 16, weight = 'regular', className }: GlyphProps) {
  return (
    <svg
      viewBox="0 0 24 24"
      width={size}
      height={size}
      fill="none"
      stroke="currentColor"
      strokeWidth={GLYPH_STROKE[weight]}
      strokeLinejoin="round"
      className={className}
      aria-hidden="true"
      focusable="false"
    >
      <path d={GEAR_PATH} />
      <circle cx="12" cy="12" r="3" />
    </svg>
  );
}

// The GitHub mark, filled: the icon set carries no brand marks.
const GITHUB_PATH =
  'M12 .3a12 12 0 0 0-3.8 23.4c.6.1.8-.3.8-.6v-2c-3.3.7-4-1.6-4-1.6-.6-1.4-1.4-1.8-1.4-1.8-1-.7.1-.7.1-.7 1.2.1 1.8 1.2 1.8 1.2 1 1.8 2.8 1.3 3.5 1 0-.8.4-1.3.7-1.6-2.7-.3-5.5-1.3-5.5-5.9 0-1.3.5-2.4 1.2-3.2 0-.3-.5-1.5.2-3.2 0 0 1-.3 3.3 1.2a11.5 11.5 0 0 1 6 0C17.3 4.7 18.3 5 18.3 5c.7 1.7.2 2.9.1 3.2.8.8 1.2 1.9 1.2 3.2 0 4.6-2.8 5.6-5.5 5.9.4.4.8 1.1.8 2.2v3.3c0 .3.2.7.8.6A12 12 0 0 0 12 .3';

export function GitHubMark({ size = 16, className }: GlyphProps) {
  return (
    <svg
      viewBox="0 0 24 24"
      width={size}
      height={size}
      fill="currentColor"
      className={className}
      aria-hidden="true"
      focusable="false"
    >
      <path d={GITHUB_PATH} />
    </svg>
  );
}

/** A downward caret. */
export const ChevronDown = glyph(CaretDown);
/** A right caret. */
export const ChevronRight = glyph(CaretRight);
/** A left caret. */
export const ChevronLeft = glyph(CaretLeft);
/** A check mark. */
export const Check = glyph(CheckMark);
export const Plus = glyph(PlusSign);
/** Settings. */
export const Gear: ComponentType<GlyphProps> = GearMark;
/** A menu of more actions. */
export const More = glyph(Ellipsis);
/** A terminal prompt: the session kind. */
export const TerminalGlyph = glyph(Terminal);
/** A session that stopped, a shell that failed, an agent the daemon gave up restarting. */
export const Stopped = glyph(Ban);

/** The pane kinds and an agent of no known vendor. */
export const PluginGlyph = glyph(Puzzle);
export const ArtifactGlyph = glyph(FileCode);
/** The artifact browser: a page of its own. */
export const AppWindowGlyph = glyph(AppWindow);
/** The Stats page. */
export const StatsGlyph = glyph(ChartColumn);
/** Shared on the web. */
export const ShareGlyph = glyph(Share2);
/** An artifact's comments and its stored data. */
export const CommentGlyph = glyph(MessageSquare);
export const DataGlyph = glyph(Database);
export const AgentGlyph = glyph(Bot);
/** Something went wrong. */
export const WarningGlyph = glyph(TriangleAlert);
/** An unsent draft. */
export const DraftGlyph = glyph(PencilLine);
/** A note someone left. */
export const NoteGlyph = glyph(StickyNote);
/** A git branch. */
export const BranchGlyph = glyph(GitBranch);
export const CommitGlyph = glyph(GitCommitHorizontal);
export const TagGlyph = glyph(Tag);
export const CloudGlyph = glyph(Cloud);
export const BackGlyph = glyph(ArrowLeft);
export const RowsGlyph = glyph(Rows3);
/** Rename. */
export const RenameGlyph = glyph(Pencil);
/** Archive a session. */
export const ArchiveGlyph = glyph(ArchiveBox);
/** Close a pane or a session. */
export const CloseGlyph = glyph(X);
/** Restart or resume. */
export const RestartGlyph = glyph(RotateCcw);
/** Search. */
export const SearchGlyph = glyph(Magnifier);

export const FilterGlyph = glyph(Funnel);
/** Remove for good. */
export const RemoveGlyph = glyph(Trash);

/** The four pane layouts, in the switcher's order. */
export const LayoutSingleGlyph = glyph(Square);
export const LayoutSplitHGlyph = glyph(Columns2);
export const LayoutSplitVGlyph = glyph(Rows2);
export const LayoutGridGlyph = glyph(LayoutGrid);

/** A machine found on the tailnet, and a host on it. */
export const ShieldGlyph = glyph(ShieldCheck);
/** This computer. */
export const DesktopGlyph = glyph(Monitor);
export const SessionsGlyph = glyph(MessagesSquare);
/** Paste from the clipboard. */
export const PasteGlyph = glyph(ClipboardPaste);
/** Run a search again. */
export const SearchAgainGlyph = glyph(RefreshCw);

export type ToolGlyphKey = 'terminal' | 'key' | 'shield' | 'wrench';

/** The glyph a plugin's tool rows wear wherever they are listed. */
export const TOOL_GLYPH: Readonly<Record<ToolGlyphKey, ComponentType<GlyphProps>>> = {
  terminal: glyph(SquareTerminal),
  key: glyph(KeyRound),
  shield: glyph(ShieldCheck),
  wrench: glyph(Wrench),
};

// ---- The agent feed's marks ----------------------------------------------------------------

/** A cross: failed, refused, closed. */
export const Cross = glyph(X);
export const Brain = glyph(BrainMark);
export const Sparkle = glyph(Sparkles);
export const Clock = glyph(ClockFace);
export const Restart = glyph(RotateCcw);
export const Paperclip = glyph(PaperclipMark);
export const Camera = glyph(CameraMark);
export const Archive = glyph(ArchiveBox);
export const Send = glyph(SendHorizontal);
export const Scissors = glyph(ScissorsMark);
export const Warning = glyph(TriangleAlert);
export const Hourglass = glyph(HourglassMark);
export const Snowflake = glyph(SnowflakeMark);
export const CopyGlyph = glyph(Copy);
/** A link to a picture, and a picture that could not be shown. */
export const ImageGlyph = glyph(ImageMark);
/** A local file and a local folder named in a reply. */
export const FileGlyph = glyph(FileMark);
export const FolderGlyph = glyph(FolderMark);
/** A link to a web page. */
export const GlobeGlyph = glyph(Globe);
/** The open mark of an image thumbnail. */
export const ExpandGlyph = glyph(Expand);
export const MagnifierGlyph = glyph(ZoomIn);
export const SaveGlyph = glyph(Download);
export const ToEndGlyph = glyph(ArrowDown);
/** Shown and hidden: the sidebar's empty workspaces. */
export const ShownGlyph = glyph(Eye);
export const HiddenGlyph = glyph(EyeOff);
/** The phone's key that shows or hides the soft keyboard. */
export const KeyboardGlyph = glyph(Keyboard);

// ---- The session banners' marks ------------------------------------------------------------

/** Held until other sessions finish. */
export const LockGlyph = glyph(Lock);

export const TreeGlyph = glyph(ListTree);
export const ParentGlyph = glyph(CornerLeftUp);
export const ChecklistGlyph = glyph(ListChecks);
export const BoardGlyph = glyph(Kanban);
/** A session's primary board card. */
export const StarGlyph = glyph(Star);
/** Snoozed. */
export const MoonGlyph = glyph(Moon);
/** The person's note on a session. */
export const PinGlyph = glyph(Pin);

export const PauseGlyph = glyph(Pause);
export const PlayGlyph = glyph(Play);
/** A sign-in that was refused. */
export const KeyGlyph = glyph(KeyRound);
/** A tool connection that dropped. */
export const UnplugGlyph = glyph(Unplug);

/** Something under way; it turns while shown (the motion is the stylesheet's). */
export function Spinner({ size = 16, weight = 'regular', className }: GlyphProps) {
  return (
    <LoaderCircle
      size={size}
      strokeWidth={GLYPH_STROKE[weight]}
      className={className ? `glyph-spin ${className}` : 'glyph-spin'}
      aria-hidden="true"
      focusable="false"
    />
  );
}

/** Stop: a filled square. */
export function Stop({ size = 16, className }: GlyphProps) {
  return (
    <svg
      viewBox="0 0 24 24"
      width={size}
      height={size}
      fill="currentColor"
      className={className}
      aria-hidden="true"
      focusable="false"
    >
      <rect x="6" y="6" width="12" height="12" rx="2" />
    </svg>
  );
}
