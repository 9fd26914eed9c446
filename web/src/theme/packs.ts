// The theme packs that ship. A pack carries colours, fonts and shadows; the compiler turns it,
// with a density pack, into the custom properties every style rule reads.

type Group<K extends string> = Record<K, string>;

export interface ThemeColors {
  surface: Group<'base' | 'raised' | 'overlay' | 'toolRow' | 'border' | 'scrim' | 'ground'>;
  text: Group<'primary' | 'muted' | 'subtle' | 'inverted'>;
  accent: Group<'primary' | 'primaryHover' | 'secondary' | 'danger' | 'success' | 'warning'>;
  terminal: Group<TerminalKey>;
  indicator: Group<'working' | 'waiting' | 'done'>;
  glass: Group<'edge' | 'edgeStrong' | 'tint'>;
  scrollbar: Group<'track' | 'thumb' | 'thumbHover'>;
  chart: Group<'1' | '2' | '3' | '4'>;
  input: Group<'surface' | 'border' | 'focusRing'>;
  /** The hues of the session panel types; a pack may leave it out. */
  panelType?: Group<PanelTypeKey>;
}

export type TerminalKey =
  | 'background'
  | 'foreground'
  | 'cursor'
  | 'cursorAccent'
  | 'selectionBackground'
  | 'black'
  | 'red'
  | 'green'
  | 'yellow'
  | 'blue'
  | 'magenta'
  | 'cyan'
  | 'white'
  | 'brightBlack'
  | 'brightRed'
  | 'brightGreen'
  | 'brightYellow'
  | 'brightBlue'
  | 'brightMagenta'
  | 'brightCyan'
  | 'brightWhite';

export type PanelTypeKey = 'subs' | 'babysit' | 'card' | 'schedule' | 'artifacts';

export interface ThemePack {
  id: string;
  name: string;
  appearance: 'dark' | 'light';
  colors: ThemeColors;
  type: {
    fontSans: string;
    fontMono: string;
    tracking: Group<'wide'>;
    lineHeight: Group<'tight' | 'normal' | 'relaxed'>;
  };
  shadow: Group<'sm' | 'md' | 'lg'>;
}

// Every shipped pack sets its text in the same two faces, shipped with the page's assets.
const SHARED_TYPE: ThemePack['type'] = {
  fontSans: '"Inter Variable", Inter, ui-sans-serif, system-ui, sans-serif',
  fontMono:
    '"JetBrains Mono Variable", "JetBrains Mono", ui-monospace, SFMono-Regular, Menlo, monospace',
  tracking: {
    wide: '0.08em',
  },
  lineHeight: {
    tight: '1.2',
    normal: '1.5',
    relaxed: '1.7',
  },
};

const NOCTURNE: ThemePack = {
  id: 'nocturne',
  name: 'Nocturne',
  appearance: 'dark',
  colors: {
    surface: {
      base: '#161826',
      raised: '#1b1d2c',
      overlay: '#232532',
      toolRow: '#1d1f2e',
      border: '#2e3040',
      scrim: 'rgba(15, 16, 25, 0.66)',
      ground:
        'radial-gradient(900px 600px at 18% 110%, rgba(38,42,96,0.9), transparent 60%), radial-gradient(700px 500px at 92% -10%, rgba(66,58,106,0.8), transparent 60%), radial-gradient(500px 400px at 60% 50%, rgba(41,43,49,0.6), transparent 70%), #161826',
    },
    text: {
      primary: '#e9e9ed',
      muted: '#9397ab',
      subtle: '#75798c',
      inverted: '#161826',
    },
    accent: {
      primary: '#9184d9',
      primaryHover: '#b5abfc',
      secondary: '#a7a1db',
      danger: '#e3839a',
      success: '#80c5c9',
      warning: '#f4c582',
    },
    terminal: {
      background: '#161826',
      foreground: '#e9e9ed',
      cursor: '#9184d9',
      cursorAccent: '#161826',
      selectionBackground: '#2b2741',
      black: '#292b31',
      red: '#e3839a',
      green: '#80c5c9',
      yellow: '#f4c582',
      blue: '#968ae0',
      magenta: '#b5abfc',
      cyan: '#96dce0',
      white: '#cfd3e5',
      brightBlack: '#595d6c',
      brightRed: '#f5a3b5',
      brightGreen: '#a0e6ea',
      brightYellow: '#fde0b9',
      brightBlue: '#b5abfc',
      brightMagenta: '#d2cefd',
      brightCyan: '#c5f6f8',
      brightWhite: '#f3f5fe',
    },
    indicator: {
      working: '#80c5c9',
      waiting: '#f4c582',
      done: '#9397ab',
    },
    glass: {
      edge: 'rgba(233, 233, 237, 0.10)',
      edgeStrong: 'rgba(233, 233, 237, 0.14)',
      tint: 'rgba(22, 24, 38, 0.6)',
    },
    scrollbar: {
      track: 'transparent',
      thumb: '#2e3040',
      thumbHover: '#75798c',
    },
    chart: {
      '1': '#3987e5',
      '2': '#d95926',
      '3': '#199e70',
      '4': '#c98500',
    },
    input: {
      surface: '#1e2031',
      border: '#3a3d4f',
      focusRing: '#9184d9',
    },
    panelType: {
      subs: '#a7a1db',
      babysit: '#86b0e6',
      card: '#a9c98a',
      schedule: '#c2b59b',
      artifacts: '#d59bd6',
    },
  },
  type: SHARED_TYPE,
  shadow: {
    sm: '0 0 0 1px #3f424d',
    md: '0 0 0 1px #595d6c, 0 6px 18px rgba(0, 0, 0, 0.55)',
    lg: '0 0 0 1px #9397ab, 0 16px 40px rgba(0, 0, 0, 0.65)',
  },
};

const ROSE_PINE: ThemePack = {
  id: 'rose-pine',
  name: 'Rose Pine',
  appearance: 'dark',
  colors: {
    surface: {
      base: '#191724',
      raised: '#1f1d2e',
      overlay: '#26233a',
      toolRow: '#1c1a29',
      border: '#403d52',
      scrim: 'rgba(25, 23, 36, 0.66)',
      ground: '#191724',
    },
    text: {
      primary: '#e0def4',
      muted: '#908caa',
      subtle: '#736f8b',
      inverted: '#191724',
    },
    accent: {
      primary: '#c4a7e7',
      primaryHover: '#d5bdf0',
      secondary: '#9ccfd8',
      danger: '#eb6f92',
      success: '#31748f',
      warning: '#f6c177',
    },
    terminal: {
      background: '#191724',
      foreground: '#e0def4',
      cursor: '#ebbcba',
      cursorAccent: '#191724',
      selectionBackground: '#403d52',
      black: '#26233a',
      red: '#eb6f92',
      green: '#31748f',
      yellow: '#f6c177',
      blue: '#9ccfd8',
      magenta: '#c4a7e7',
      cyan: '#ebbcba',
      white: '#e0def4',
      brightBlack: '#6e6a86',
      brightRed: '#f083a2',
      brightGreen: '#3e8fb0',
      brightYellow: '#f9cf90',
      brightBlue: '#aedae2',
      brightMagenta: '#d5bdf0',
      brightCyan: '#f0cccb',
      brightWhite: '#f5f3ff',
    },
    indicator: {
      working: '#31748f',
      waiting: '#f6c177',
      done: '#908caa',
    },
    glass: {
      edge: 'rgba(224, 222, 244, 0.10)',
      edgeStrong: 'rgba(224, 222, 244, 0.14)',
      tint: 'rgba(25, 23, 36, 0.6)',
    },
    scrollbar: {
      track: 'transparent',
      thumb: '#403d52',
      thumbHover: '#6e6a86',
    },
    chart: {
      '1': '#3987e5',
      '2': '#d95926',
      '3': '#199e70',
      '4': '#c98500',
    },
    input: {
      surface: '#232032',
      border: '#4a4761',
      focusRing: '#c4a7e7',
    },
    panelType: {
      subs: '#c4a7e7',
      babysit: '#9ccfd8',
      card: '#a9c98a',
      schedule: '#d7bfa0',
      artifacts: '#ebbcba',
    },
  },
  type: SHARED_TYPE,
  shadow: {
    sm: '0 0 0 1px #403d52',
    md: '0 0 0 1px #6e6a86, 0 6px 18px rgba(0, 0, 0, 0.55)',
    lg: '0 0 0 1px #908caa, 0 16px 40px rgba(0, 0, 0, 0.65)',
  },
};

const ROSE_PINE_DAWN: ThemePack = {
  id: 'light',
  name: 'Rose Pine Dawn',
  appearance: 'light',
  colors: {
    surface: {
      base: '#faf4ed',
      raised: '#fffaf3',
      overlay: '#f2e9e1',
      toolRow: '#f8f1e9',
      border: '#dfdad9',
      scrim: 'rgba(87, 82, 121, 0.32)',
      ground: '#faf4ed',
    },
    text: {
      primary: '#241d40',
      muted: '#5d5975',
      subtle: '#797486',
      inverted: '#faf4ed',
    },
    accent: {
      primary: '#745e8b',
      primaryHover: '#68537f',
      secondary: '#56949f',
      danger: '#b4637a',
      success: '#286983',
      warning: '#ea9d34',
    },
    terminal: {
      background: '#faf4ed',
      foreground: '#575279',
      cursor: '#d7827e',
      cursorAccent: '#faf4ed',
      selectionBackground: '#dfdad9',
      black: '#f2e9e1',
      red: '#b4637a',
      green: '#286983',
      yellow: '#ea9d34',
      blue: '#56949f',
      magenta: '#907aa9',
      cyan: '#d7827e',
      white: '#575279',
      brightBlack: '#9893a5',
      brightRed: '#c2708a',
      brightGreen: '#357a95',
      brightYellow: '#f0ab48',
      brightBlue: '#68a3ae',
      brightMagenta: '#9e8bb6',
      brightCyan: '#e0918d',
      brightWhite: '#4a4463',
    },
    indicator: {
      working: '#286983',
      waiting: '#ea9d34',
      done: '#797593',
    },
    glass: {
      edge: 'rgba(20, 20, 30, 0.08)',
      edgeStrong: 'rgba(20, 20, 30, 0.14)',
      tint: 'rgba(20, 20, 30, 0.04)',
    },
    scrollbar: {
      track: 'transparent',
      thumb: '#dfdad9',
      thumbHover: '#9893a5',
    },
    chart: {
      '1': '#2a78d6',
      '2': '#eb6834',
      '3': '#1baf7a',
      '4': '#eda100',
    },
    input: {
      surface: '#fffdfa',
      border: '#cecacd',
      focusRing: '#907aa9',
    },
    panelType: {
      subs: '#6f5fa3',
      babysit: '#2f68a6',
      card: '#4f7a2a',
      schedule: '#7d6a45',
      artifacts: '#93488f',
    },
  },
  type: SHARED_TYPE,
  shadow: {
    sm: '0 1px 2px rgba(20, 20, 30, 0.08)',
    md: '0 6px 18px rgba(20, 20, 30, 0.12)',
    lg: '0 16px 40px rgba(20, 20, 30, 0.18)',
  },
};

function deepFreeze<T>(value: T): T {
  if (typeof value === 'object' && value !== null) {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
}

// Frozen: the packs are shared by every compile and must never change under a caller.
export const THEME_PACKS: readonly ThemePack[] = deepFreeze([NOCTURNE, ROSE_PINE, ROSE_PINE_DAWN]);
export const defaultPack: ThemePack = NOCTURNE;
