// @vitest-environment node
import { platformOf, terminalKeyAction, type TerminalKeyEvent } from './terminalKeys';

function ev(over: Partial<TerminalKeyEvent>): TerminalKeyEvent {
  return {
    type: 'keydown',
    key: 'c',
    ctrlKey: false,
    shiftKey: false,
    metaKey: false,
    altKey: false,
    platform: 'other',
    hasSelection: false,
    ctrlCCopies: true,
    ...over,
  };
}

describe('terminalKeyAction', () => {
  it.each<[string, Partial<TerminalKeyEvent>, string]>([
    ['Ctrl+C with a selection copies', { ctrlKey: true, hasSelection: true }, 'copy'],
    ['Ctrl+C without a selection is the interrupt', { ctrlKey: true }, 'passthrough'],
    [
      'Ctrl+C with a selection but ctrlCCopies off is the interrupt',
      { ctrlKey: true, hasSelection: true, ctrlCCopies: false },
      'passthrough',
    ],
    [
      'Ctrl+Shift+C copies without a selection',
      { ctrlKey: true, shiftKey: true, key: 'C' },
      'copy',
    ],
    [
      'Ctrl+Shift+C copies whatever the preference',
      { ctrlKey: true, shiftKey: true, key: 'C', ctrlCCopies: false },
      'copy',
    ],
    ['Ctrl+V leaves the native paste', { ctrlKey: true, key: 'v' }, 'paste-native'],
    ['Ctrl+Shift+V reads the clipboard', { ctrlKey: true, shiftKey: true, key: 'V' }, 'paste'],
    ['Ctrl+Alt+V is passed through', { ctrlKey: true, altKey: true, key: 'v' }, 'passthrough'],
    ['Ctrl+Tab is the app chord', { ctrlKey: true, key: 'Tab' }, 'app'],
    ['Ctrl+Shift+Tab is the app chord', { ctrlKey: true, shiftKey: true, key: 'Tab' }, 'app'],
    ['Ctrl+Tab keyup is still the app chord', { type: 'keyup', ctrlKey: true, key: 'Tab' }, 'app'],
    [
      'Ctrl+Alt+Tab is not the app chord',
      { ctrlKey: true, altKey: true, key: 'Tab' },
      'passthrough',
    ],
    [
      'a keyup of Ctrl+C is passed through',
      { type: 'keyup', ctrlKey: true, hasSelection: true },
      'passthrough',
    ],
    [
      'Windows key with C is the system chord',
      { ctrlKey: true, metaKey: true, hasSelection: true },
      'passthrough',
    ],
    ['Ctrl+D is passed through', { ctrlKey: true, key: 'd' }, 'passthrough'],
    [
      'Cmd+C on mac copies a selection',
      { platform: 'mac', metaKey: true, hasSelection: true },
      'copy',
    ],
    [
      'Ctrl+C on mac is always the interrupt',
      { platform: 'mac', ctrlKey: true, hasSelection: true },
      'passthrough',
    ],
    [
      'Cmd+V on mac leaves the native paste',
      { platform: 'mac', metaKey: true, key: 'v' },
      'paste-native',
    ],
    [
      'Cmd+Ctrl+C on mac is passed through',
      { platform: 'mac', metaKey: true, ctrlKey: true, hasSelection: true },
      'passthrough',
    ],
    ['plain c is typed', { key: 'c' }, 'passthrough'],
  ])('%s', (_name, over, action) => {
    expect(terminalKeyAction(ev(over))).toBe(action);
  });
});

describe('platformOf', () => {
  it.each<[string | undefined, string]>([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'mac'],
    ['Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)', 'mac'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'other'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'other'],
    ['', 'other'],
    [undefined, 'other'],
  ])('%s', (agent, platform) => {
    expect(platformOf(agent)).toBe(platform);
  });
});
