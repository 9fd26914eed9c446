import {
  absolutePathError,
  fenceCode,
  foreignText,
  relativeAge,
  visibleControls,
  keyHint,
  middlePath,
  middleTruncate,
  shortcut,
  sparklinePoints,
  ABSOLUTE_PATH_MESSAGE,
  WSL_ONLY_MESSAGE,
  isApplePlatform,
} from './text';

it.each<[string, number, string]>([
  ['abcdefghij', 5, 'ab…ij'],
  ['abcdefghij', 1, '…'],
  ['abcdefghij', 2, 'a…'],
  ['abcdefghij', 0, ''],
  ['abc', 3, 'abc'],
  ['abcde😀ghijkl', 7, 'abc…jkl'],
  ['ab😀defghijkl', 7, 'ab😀…jkl'],
])('middleTruncate(%s, %i) is %s', (text, budget, expected) => {
  expect(middleTruncate(text, budget)).toBe(expected);
});

it.each<[string, number, string]>([
  ['~/work/clients/acme/api-server', 22, '~/work/cli…/api-server'],
  ['C:\\Users\\me\\src\\project', 12, 'C:\\…\\project'],
  ['C:\\Users\\me\\src\\project', 9, 'project'],
  ['C:\\Users\\me\\src\\project\\', 9, 'project'],
  ['/srv/app', 4, 'app'],
  ['/a/b', 10, '/a/b'],
])('middlePath(%s, %i) is %s', (path, budget, expected) => {
  expect(middlePath(path, budget)).toBe(expected);
});

it.each<[string, string]>([
  ['no backticks', '```'],
  ['a ````` run', '``````'],
])('fenceCode fences %s with %s', (text, fence) => {
  expect(fenceCode(text)).toBe(`${fence}\n${text}\n${fence}`);
});

it.each<[string, string | null]>([
  ['', null],
  ['/home/me', null],
  ['C:\\work', null],
  ['d:/work', null],
  ['\\\\WSL$\\Ubuntu\\home', null],
  ['\\\\wsl.localhost\\Debian', null],
  ['\\\\fileserver\\share', WSL_ONLY_MESSAGE],
  ['src/app', ABSOLUTE_PATH_MESSAGE],
])('absolutePathError(%s)', (folder, expected) => {
  expect(absolutePathError(folder)).toBe(expected);
});

it('writes key hints in the running platform’s notation', () => {
  const platform = vi.spyOn(navigator, 'platform', 'get');
  platform.mockReturnValue('Win32');
  expect([shortcut('K'), shortcut('Shift', 'K'), keyHint('Shift', '⏎')]).toEqual([
    'Ctrl+K',
    'Ctrl+Shift+K',
    'Shift+⏎',
  ]);
  platform.mockReturnValue('MacIntel');
  expect([shortcut('K'), shortcut('Shift', 'K'), keyHint('Shift', '⏎')]).toEqual([
    '⌘K',
    '⌘⇧K',
    '⇧⏎',
  ]);
  platform.mockRestore();
  expect(isApplePlatform({ userAgentData: { platform: 'iPad' }, platform: 'Linux' })).toBe(true);
  expect(isApplePlatform({})).toBe(false);
});

it.each<[number[], string]>([
  [[], ''],
  [[7], '0,50 100,50'],
  [[5, 5, 5], '0,100 50,100 100,100'],
  [[1, 3, 2], '0,100 50,0 100,50'],
])('sparkline of %j', (values, expected) => {
  expect(sparklinePoints(values)).toBe(expected);
});

describe('foreignText', () => {
  it.each([
    ['  build\tbox \n one ', 20, 'build box one'],
    ['safe\u202Etxt.exe', 20, 'safetxt.exe'],
    ['zero\u200Bwidth\uFEFF', 20, 'zerowidth'],
    ['bell\u0007 and\u2028line', 20, 'bell and line'],
    ['abcdef', 4, 'abc…'],
    ['\u{1F600}\u{1F600}\u{1F600}', 2, '\u{1F600}…'],
    ['\u0000\u200F', 5, ''],
  ])('%j capped at %d reads %j', (text, max, want) => {
    expect(foreignText(text, max)).toBe(want);
  });
});

describe('relativeAge', () => {
  const now = Date.UTC(2026, 5, 30, 12, 0, 0);
  const ago = (seconds: number) => now - seconds * 1000;
  it.each([
    [NaN, 'unknown'],
    [Infinity, 'unknown'],
    [now + 60_000, 'just now'],
    [ago(59), 'just now'],
    [ago(60), '1 min ago'],
    [ago(3599), '59 min ago'],
    [ago(3600), '1 h ago'],
    [ago(86_399), '23 h ago'],
    [ago(86_400), 'yesterday'],
    [ago(2 * 86_400), '2 days ago'],
    [ago(29 * 86_400), '29 days ago'],
    [ago(30 * 86_400), '2026-05-31'],
  ])('%d reads %j', (ms, want) => {
    expect(relativeAge(ms, now)).toBe(want);
  });
});

describe('visibleControls', () => {
  it.each([
    ['src/safe\u202Etxt.exe', 'src/safe⟨U+202E⟩txt.exe'],
    ['zero\u200Bwidth', 'zero⟨U+200B⟩width'],
    ['bell\u0007', 'bell⟨U+0007⟩'],
    ['\ttabbed line', '\ttabbed line'],
    ['plain ü', 'plain ü'],
  ])('%j reads %j', (text, want) => {
    expect(visibleControls(text)).toBe(want);
  });
});
