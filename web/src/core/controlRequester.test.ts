// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  detectedRows,
  detectedSummary,
  driveFstabLine,
  driveKindLabel,
  driveMountCommand,
  filterFolderEntries,
  folderNameFromPath,
  formatTokens,
  fsListParams,
  isDriveMountPoint,
  parentPath,
  parseFolderListing,
  parseTypedPath,
  parseWorkspaceInspect,
  pathSegments,
  readRecentFolders,
  recentFoldersKey,
  recentPlaces,
  rememberFolder,
  windowsDriveLetter,
  type FolderStorage,
} from './controlRequester';

function memoryStorage(
  initial: Record<string, string> = {},
): FolderStorage & { data: Record<string, string> } {
  const data = { ...initial };
  return {
    data,
    getItem: (k) => (Object.hasOwn(data, k) ? data[k]! : null),
    setItem: (k, v) => {
      data[k] = v;
    },
  };
}

const drive = { letter: 'D', mounted: false, uid: 1000, gid: 1000 };

describe('parseFolderListing', () => {
  it('reads a full listing field by field and keeps only exact flags', () => {
    const listing = parseFolderListing({
      path: '/home/dev',
      parent: '/home',
      entries: [
        {
          name: 'a',
          path: '/home/dev/a',
          git_branch: 'main',
          already_added: true,
          unmounted: 'yes',
          file: 1,
        },
        { name: 'b.txt', path: '/home/dev/b.txt', file: true, extra: 5 },
      ],
      truncated: true,
      hidden: 'true',
      files: ['.md', '.txt'],
    });
    expect(listing).toEqual({
      path: '/home/dev',
      parent: '/home',
      entries: [
        { name: 'a', path: '/home/dev/a', git_branch: 'main', already_added: true },
        { name: 'b.txt', path: '/home/dev/b.txt', file: true },
      ],
      truncated: true,
      files: ['.md', '.txt'],
    });
  });

  it.each([
    ['not an object', []],
    ['no path', { entries: [] }],
    ['entries not a list', { path: '/', entries: {} }],
    ['one entry lacking path', { path: '/', entries: [{ name: 'a', path: '/a' }, { name: 'b' }] }],
    ['an entry that is a list', { path: '/', entries: [['a', '/a']] }],
  ])('is null as a whole for %s', (_label, reply) => {
    expect(parseFolderListing(reply)).toBeNull();
  });

  it('drops files that are not all texts', () => {
    expect(parseFolderListing({ path: '/', entries: [], files: ['.md', 3] })).toEqual({
      path: '/',
      entries: [],
    });
  });

  it.each([
    ['uid -1', { ...drive, uid: -1 }, false],
    ['uid 4294967296', { ...drive, uid: 4294967296 }, false],
    ['gid 4294967295', { ...drive, gid: 4294967295 }, true],
    ['a fractional uid', { ...drive, uid: 1.5 }, false],
    ['a lower-case letter', { ...drive, letter: 'd' }, false],
    ['mounted as text', { ...drive, mounted: 'no' }, false],
    ['another letter than the path', { ...drive, letter: 'E' }, false],
    ['a list', [drive], false],
    ['a good block', drive, true],
  ])('with a drive block of %s keeps it: %s', (_label, block, kept) => {
    const listing = parseFolderListing({ path: '/mnt/d', entries: [], drive: block });
    expect(listing).not.toBeNull();
    expect(listing?.drive !== undefined).toBe(kept);
  });

  it('keeps drives whose path is the letter and ":\\", drops repeats, reads unknown kinds as other', () => {
    const listing = parseFolderListing({
      path: 'C:\\',
      entries: [],
      drives: [
        { letter: 'C', path: 'C:\\', kind: 'fixed' },
        { letter: 'C', path: 'C:\\', kind: 'network' },
        { letter: 'E', path: 'E:\\', kind: 'tape' },
        { letter: 'F', path: 'F:/', kind: 'fixed' },
        { letter: 'g', path: 'g:\\', kind: 'fixed' },
      ],
    });
    expect(listing?.drives).toEqual([
      { letter: 'C', path: 'C:\\', kind: 'fixed' },
      { letter: 'E', path: 'E:\\', kind: 'other' },
    ]);
  });

  it('leaves drives out when none is kept: C with a forward slash', () => {
    const listing = parseFolderListing({
      path: 'C:\\',
      entries: [],
      drives: [{ letter: 'C', path: 'C:/', kind: 'fixed' }],
    });
    expect(listing).toEqual({ path: 'C:\\', entries: [] });
  });
});

describe('isDriveMountPoint', () => {
  it.each([
    ['/mnt/d', 'D', true],
    ['/mnt/wsl/d', 'D', true],
    ['/mnt/../d', 'D', false],
    ['/mnt/./d', 'D', false],
    ['/mnt/e', 'D', false],
    ['mnt/d', 'D', false],
    ['/mnt/d x', 'D', false],
    ['/mnt/d;rm', 'D', false],
  ])('%s for %s: %s', (path, letter, want) => {
    expect(isDriveMountPoint(path, letter)).toBe(want);
  });
});

describe('drive commands and labels', () => {
  it('builds the mount command and the fstab line', () => {
    expect(driveMountCommand(drive, '/mnt/d')).toBe(
      'sudo mount -t drvfs D: /mnt/d -o uid=1000,gid=1000',
    );
    expect(driveFstabLine(drive, '/mnt/d')).toBe('D: /mnt/d drvfs uid=1000,gid=1000 0 0');
  });
  it.each([
    ['fixed', null],
    ['removable', 'Removable'],
    ['network', 'Network'],
    ['cdrom', 'CD/DVD'],
    ['ram', 'RAM disk'],
    ['other', 'Other'],
  ] as const)('labels %s as %s', (kind, label) => expect(driveKindLabel(kind)).toBe(label));
});

describe('path rules', () => {
  it.each([
    ['C:\\Users', 'C:\\'],
    ['C:\\Users\\', 'C:\\'],
    ['C:\\Users\\dev', 'C:\\Users'],
    ['/home', '/'],
    ['/home/dev/', '/home'],
    ['/', null],
    ['name', null],
    ['\\\\server\\share\\x', '\\\\server\\share'],
  ])('parentPath(%s) is %s', (path, want) => expect(parentPath(path)).toBe(want));

  it.each([
    ['C:\\', 'C'],
    ['c:', 'C'],
    ['/home/dev/', 'dev'],
    ['C:\\Users\\dev', 'dev'],
    ['/', ''],
    ['', ''],
  ])('folderNameFromPath(%s) is %s', (path, want) => expect(folderNameFromPath(path)).toBe(want));

  it.each([
    ['"C:/"', 'C:\\'],
    ["'C:\\Users\\dev'", 'C:\\Users\\dev'],
    ['  /home/dev  ', '/home/dev'],
    ['relative/path', null],
    ['C:', null],
    ['C:dev', null],
    ['\\\\', null],
    ['///', '/'],
    ['/home/dev//', '/home/dev'],
    ['\\\\server\\share\\', '\\\\server\\share'],
    ['""', null],
    ['"', null],
  ])('parseTypedPath(%j) is %j', (text, want) => expect(parseTypedPath(text)).toBe(want));

  it.each([
    ['C:\\x', 'C'],
    ['d:/x', 'D'],
    ['C:', null],
    ['/mnt/c', null],
  ])('windowsDriveLetter(%s) is %s', (path, want) => expect(windowsDriveLetter(path)).toBe(want));

  it('splits POSIX, drive and UNC paths root first with the path’s own separator', () => {
    expect(pathSegments('/home/dev')).toEqual([
      { name: '/', path: '/' },
      { name: 'home', path: '/home' },
      { name: 'dev', path: '/home/dev' },
    ]);
    expect(pathSegments('C:\\Users\\dev')).toEqual([
      { name: 'C:', path: 'C:\\' },
      { name: 'Users', path: 'C:\\Users' },
      { name: 'dev', path: 'C:\\Users\\dev' },
    ]);
    expect(pathSegments('\\\\srv\\share\\docs')).toEqual([
      { name: '\\\\srv\\share', path: '\\\\srv\\share' },
      { name: 'docs', path: '\\\\srv\\share\\docs' },
    ]);
  });
});

describe('recent folders', () => {
  it('keeps one list per machine, newest first, at most eight, without duplicates', () => {
    const storage = memoryStorage();
    for (let i = 1; i <= 9; i += 1) rememberFolder('m1', `/f${i}`, storage);
    expect(readRecentFolders('m1', storage)).toEqual([
      '/f9',
      '/f8',
      '/f7',
      '/f6',
      '/f5',
      '/f4',
      '/f3',
      '/f2',
    ]);
    expect(rememberFolder('m1', ' /f5 ', storage)).toEqual([
      '/f5',
      '/f9',
      '/f8',
      '/f7',
      '/f6',
      '/f4',
      '/f3',
      '/f2',
    ]);
    expect(readRecentFolders('m2', storage)).toEqual([]);
    expect(Object.keys(storage.data)).toEqual([recentFoldersKey('m1')]);
    expect(recentFoldersKey('m1')).toBe('tarvo.recentFolders.m1');
  });

  it('changes nothing for a blank path', () => {
    const storage = memoryStorage({ 'tarvo.recentFolders.m': '["/a"]' });
    expect(rememberFolder('m', '   ', storage)).toEqual(['/a']);
    expect(storage.data['tarvo.recentFolders.m']).toBe('["/a"]');
  });

  it.each([['not json'], ['{"a":1}'], ['"text"'], ['null']])(
    'starts over from a stored %s',
    (stored) => {
      const storage = memoryStorage({ 'tarvo.recentFolders.m': stored });
      expect(readRecentFolders('m', storage)).toEqual([]);
      expect(rememberFolder('m', '/x', storage)).toEqual(['/x']);
    },
  );

  it('names the parent folder of every row whose label clashes, without regard to case', () => {
    expect(recentPlaces(['/a/Src', '/b/src', '/c/docs', '/'])).toEqual([
      { path: '/a/Src', label: 'Src', parent: 'a' },
      { path: '/b/src', label: 'src', parent: 'b' },
      { path: '/c/docs', label: 'docs' },
      { path: '/', label: '/' },
    ]);
  });
});

describe('fs.list parameters', () => {
  it.each([
    [[undefined, undefined, false], {}],
    [['/x', [], false], { path: '/x' }],
    [['/x', ['.md'], true], { path: '/x', files: ['.md'], hidden: true }],
  ] as const)('%j gives %j', (args, want) => {
    expect(fsListParams(args[0], args[1], args[2])).toEqual(want);
  });
});

describe('workspace.inspect and the detected panel', () => {
  it('reads each block only with its types', () => {
    expect(
      parseWorkspaceInspect({
        git: { remote: 'git@x:y.git', branch: 'main', clean: 'yes', worktrees: 2 },
        claude_md: { bytes: 100, tokens_estimate: '25' },
        mcp: { servers: ['a', 1, 'b'] },
        skills: { count: 3 },
        commands: [],
        env_files: ['.env', 5],
      }),
    ).toEqual({
      git: { remote: 'git@x:y.git', branch: 'main', worktrees: 2 },
      mcp: { servers: ['a', 'b'] },
      skills: { count: 3 },
      env_files: ['.env'],
    });
    expect(parseWorkspaceInspect('x')).toBeNull();
    expect(parseWorkspaceInspect({ git: ['main'] })).toEqual({});
  });

  it('draws the rows in order, only for what was reported', () => {
    const inspect = parseWorkspaceInspect({
      git: { remote: 'origin-url', branch: 'main', clean: false, worktrees: 3 },
      claude_md: { bytes: 7200, tokens_estimate: 1800 },
      mcp: { servers: ['db'] },
      skills: { count: 1 },
      commands: { count: 0 },
      env_files: ['.env.local'],
    })!;
    expect(detectedRows(inspect)).toEqual([
      { kind: 'ok', name: 'git', detail: 'origin-url · main · uncommitted changes · 3 worktrees' },
      { kind: 'ok', name: 'CLAUDE.md', detail: '1.8k tokens · about, from its size' },
      { kind: 'ok', name: '.mcp.json', detail: 'db · 1 server' },
      { kind: 'ok', name: 'skills', detail: '1 skill' },
      {
        kind: 'warn',
        name: '.env.local',
        detail: 'found; agents are not blocked from reading it yet',
      },
    ]);
    expect(
      detectedRows({ mcp: { servers: [], error: 'bad json' }, git: { worktrees: 1 } }),
    ).toEqual([
      { kind: 'ok', name: 'git', detail: '' },
      { kind: 'warn', name: '.mcp.json', detail: 'cannot be read, so no server in it will load' },
    ]);
    expect(detectedRows({ mcp: { servers: [] } })[0]?.detail).toBe('no servers');
  });

  it('sums the panel up in one line, or null', () => {
    expect(detectedSummary(null)).toBeNull();
    expect(detectedSummary({ git: { branch: 'main' } })).toBeNull();
    expect(
      detectedSummary({
        claude_md: { bytes: 1, tokens_estimate: 250 },
        mcp: { servers: ['a', 'b'] },
        skills: { count: 2 },
        commands: { count: 1 },
      }),
    ).toBe(
      'CLAUDE.md 250 tokens · .mcp.json (2 servers) · 2 skills from the workspace · 1 command',
    );
    expect(detectedSummary({ mcp: { servers: [], error: 'x' } })).toBe('.mcp.json cannot be read');
  });

  it.each([
    [999.6, '1000 tokens'],
    [1000, '1.0k tokens'],
    [1849, '1.8k tokens'],
    [-5, '0 tokens'],
    [12.4, '12 tokens'],
  ])('formatTokens(%s) is %s', (n, want) => expect(formatTokens(n)).toBe(want));

  it('filters rows by the trimmed typed text without regard to case', () => {
    const rows = [
      { name: 'Src', path: '/Src' },
      { name: 'docs', path: '/docs' },
    ];
    expect(filterFolderEntries(rows, ' sr ')).toEqual([rows[0]]);
    expect(filterFolderEntries(rows, '  ')).toEqual(rows);
  });
});
