// Builds the terminal widget with its fit and search add-ons, and the WebGL
// renderer where a WebGL context can be made (the DOM renderer otherwise: a
// GPU-less browser, a lost context, a test page).

import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon, type ISearchOptions } from '@xterm/addon-search';
import { WebglAddon } from '@xterm/addon-webgl';
import { Terminal, type ITheme } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { SCROLLBACK_LINES } from './terminalBuffer';

export type TerminalPalette = ITheme;

export interface TerminalParts {
  term: Terminal;
  fit: FitAddon;
  search: SearchAddon;
  dispose(): void;
}

/** A style variable of the document's root, or the fallback when it is not set. */
function rootStyle(name: string): string {
  if (typeof document === 'undefined' || typeof getComputedStyle !== 'function') return '';
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

export function terminalFont(): { fontFamily: string; fontSize: number } {
  const family = rootStyle('--font-mono');
  const size = Number.parseFloat(rootStyle('--text-md'));
  return {
    fontFamily: family === '' ? 'monospace' : family,
    fontSize: Number.isFinite(size) && size > 0 ? size : 13,
  };
}

function loadWebgl(term: Terminal): void {
  try {
    const webgl = new WebglAddon();
    // Back to the DOM renderer when the GPU drops the context.
    webgl.onContextLoss(() => webgl.dispose());
    term.loadAddon(webgl);
  } catch {
    // No WebGL here: the DOM renderer draws.
  }
}

export function createTerminal(host: HTMLElement, palette: TerminalPalette): TerminalParts {
  const term = new Terminal({
    cursorBlink: true,
    convertEol: false,
    scrollback: SCROLLBACK_LINES,
    theme: palette,
    allowProposedApi: true,
    ...terminalFont(),
  });
  const fit = new FitAddon();
  const search = new SearchAddon();
  term.loadAddon(fit);
  term.loadAddon(search);
  term.open(host);
  if (typeof WebGL2RenderingContext !== 'undefined') loadWebgl(term);
  return { term, fit, search, dispose: () => term.dispose() };
}

/** Sets the palette and the font in place, without rebuilding the widget. */
export function applyTerminalTheme(term: Terminal, palette: TerminalPalette): void {
  term.options.theme = palette;
  const font = terminalFont();
  term.options.fontFamily = font.fontFamily;
  term.options.fontSize = font.fontSize;
}

function hexColour(value: string | undefined, fallback: string): string {
  return typeof value === 'string' && /^#[0-9a-fA-F]{6}$/.test(value) ? value : fallback;
}

/** Match decorations in the palette's own colours (the add-on takes only #RRGGBB). */
export function searchOptions(palette: TerminalPalette): ISearchOptions {
  return {
    decorations: {
      matchBackground: hexColour(palette.brightBlack, '#666666'),
      matchOverviewRuler: hexColour(palette.yellow, '#c4a000'),
      activeMatchBackground: hexColour(palette.yellow, '#c4a000'),
      activeMatchColorOverviewRuler: hexColour(palette.brightYellow, '#fce94f'),
    },
  };
}

/** The fit add-on's proposal and the refit; throws what the fit throws. */
export function fitTerminal(fit: FitAddon): { cols: number; rows: number } | undefined {
  const proposal = fit.proposeDimensions();
  fit.fit();
  return proposal;
}
