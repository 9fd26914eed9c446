// @vitest-environment node
import { isTerminalReport } from './terminalReports';
import { agentHoldsPane, readPaneDriver, takeoverHold, takeoverText } from './takeover';

const ESC = '\x1b';

describe('isTerminalReport', () => {
  it.each<[string, string, boolean]>([
    ['device attributes', `${ESC}[?1;2c`, true],
    ['secondary device attributes', `${ESC}[>0;276;0c`, true],
    ['cursor position', `${ESC}[24;80R`, true],
    ['status report', `${ESC}[0n`, true],
    ['mode report with $', `${ESC}[?2004;1$y`, true],
    ['window report', `${ESC}[8;24;80t`, true],
    ['focus in and out', `${ESC}[I${ESC}[O`, true],
    ['X10 mouse report', `${ESC}[M !!`, true],
    ['X10 mouse report with a control byte', `${ESC}[M \n!`, false],
    ['X10 mouse report cut short', `${ESC}[M !`, false],
    ['SGR mouse press and release', `${ESC}[<0;10;5M${ESC}[<0;10;5m`, true],
    ['SGR mouse with a 6-digit field', `${ESC}[<0;100000;5M`, false],
    ['SGR mouse with a missing field', `${ESC}[<0;10M`, false],
    ['CSI field of 6 digits', `${ESC}[123456R`, false],
    ['CSI reply longer than 32 characters', `${ESC}[${'1;'.repeat(15)}1R`, false],
    ['CSI with an unknown final', `${ESC}[1A`, false],
    ['OSC colour reply ended by BEL', `${ESC}]11;rgb:0000/0000/0000\x07`, true],
    ['OSC reply ended by ST', `${ESC}]10;rgb:ffff/ffff/ffff${ESC}\\`, true],
    ['OSC reply containing a line feed', `${ESC}]11;rgb\n:0000\x07`, false],
    ['OSC reply with DEL', `${ESC}]11;a\x7f\x07`, false],
    ['OSC reply never ended', `${ESC}]11;rgb:0000`, false],
    ['OSC with an escape not followed by backslash', `${ESC}]11;a${ESC}[c`, false],
    ['DCS reply ended by ST', `${ESC}P1$r0m${ESC}\\`, true],
    ['DCS ended by BEL', `${ESC}P1$r0m\x07`, false],
    ['a reply followed by a keystroke', `${ESC}[?1;2cl`, false],
    ['a keystroke followed by a reply', `l${ESC}[?1;2c`, false],
    ['plain typing', 'ls\r', false],
    ['an empty text', '', false],
    ['a lone escape', ESC, false],
  ])('%s', (_name, text, expected) => {
    expect(isTerminalReport(text)).toBe(expected);
  });
});

describe('takeover decisions', () => {
  const agent = readPaneDriver({ state: 'agent', vendor: 'claude', agent_pane: 'p9', since: 7 });
  const human = readPaneDriver({ state: 'human', vendor: 'claude', since: 7, note: 'done' });

  it.each<[string, ReturnType<typeof readPaneDriver>, number | null, string | null, string]>([
    ['no driver passes', null, null, 'ls\r', 'pass'],
    ['a human driver passes', human, null, 'ls\r', 'pass'],
    ['typing on a driven pane asks', agent, null, 'ls\r', 'ask'],
    ['a device attributes reply passes', agent, null, `${ESC}[?1;2c`, 'pass'],
    ['a reply followed by a keystroke asks', agent, null, `${ESC}[?1;2cx`, 'ask'],
    ['unknown content (a paste) asks', agent, null, null, 'ask'],
    ['typing after the spell was confirmed passes', agent, 7, 'ls\r', 'pass'],
    ['a confirmation of an earlier spell does not cover a new one', agent, 6, 'ls\r', 'ask'],
  ])('%s', (_name, driver, confirmed, content, decision) => {
    expect(takeoverHold(driver, confirmed, content)).toBe(decision);
  });

  it('keeps holding a driven pane whose spell cannot be read', () => {
    const driver = readPaneDriver({ state: 'agent', vendor: 'codex' });
    expect(driver).toEqual({
      state: 'agent',
      vendor: 'codex',
      since: null,
      agentPane: null,
      note: null,
    });
    expect(agentHoldsPane(driver, null)).toBe(true);
  });

  it.each<[string, unknown, string | null]>([
    ['a right-to-left override', 'tests \u202Epass', 'tests pass'],
    ['control characters and line breaks', 'line one\nline\u0007 two\u0000', 'line one line two'],
    ['zero-width and isolate marks', '\u200Bdone\u2066\u2069', 'done'],
    ['only marks', '\u202E\u200F', null],
    ['a long note, cut', 'x'.repeat(600), 'x'.repeat(499) + '…'],
    ['a note that is not text', 42, null],
  ])("cleans the agent's note: %s", (_name, note, shown) => {
    expect(readPaneDriver({ state: 'human', vendor: 'claude', since: 1, note })?.note).toBe(shown);
  });

  it('reads no driver from an unknown state or a non-object', () => {
    expect(readPaneDriver({ state: 'robot', vendor: 'claude', since: 1 })).toBeNull();
    expect(readPaneDriver('agent')).toBeNull();
    expect(readPaneDriver(null)).toBeNull();
  });

  it('words the prompt with the vendor label', () => {
    expect(takeoverText('Claude')).toBe(
      "Take over from Claude? Taking over stops Claude's work on this terminal. " +
        'Claude has to be told to take over again before it can continue.',
    );
  });
});
