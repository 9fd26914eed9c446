// @vitest-environment node
import type { Workspace } from '../../core/types/machineState';
import {
  clonePrefill,
  isHomeWorkspace,
  newProjectFolder,
  projectAt,
  projectNameProblem,
  repoName,
  resolveStartTarget,
  sameOrigin,
} from './projectCarry';

const ws = (id: string, over: Partial<Workspace> = {}): Workspace => ({
  id,
  name: id,
  cwd: `/src/${id}`,
  tabs: [],
  ...over,
});
const PID = `p_${'a'.repeat(32)}`;

describe('the same project on another machine', () => {
  const api = ws('api', { origin: 'git.test/Acme/api' });
  it.each([
    [
      'the member carrying the shared id, whatever its origin',
      ws('api', { project: { id: PID }, origin: 'git.test/acme/api' }),
      [ws('x', { origin: 'git.test/acme/api' }), ws('y', { project: { id: PID } })],
      undefined,
      'y',
    ],
    [
      'the first checkout of the origin, compared without case',
      api,
      [
        ws('other', { origin: 'git.test/acme/web' }),
        ws('a1', { origin: 'git.test/acme/API' }),
        ws('a2', { origin: 'git.test/acme/api' }),
      ],
      undefined,
      'a1',
    ],
    [
      'the checkout visited there while it keeps the origin',
      api,
      [ws('a1', { origin: 'git.test/acme/api' }), ws('a2', { origin: 'git.test/acme/api' })],
      'a2',
      'a2',
    ],
    ['nothing for a workspace without an origin', ws('notes'), [ws('notes')], undefined, null],
    [
      'never a system workspace',
      api,
      [ws('sys', { system: true, origin: 'git.test/acme/api' })],
      undefined,
      null,
    ],
  ] as const)('%s', (_, from, there, visited, want) => {
    const got = resolveStartTarget(
      projectAt(from),
      { workspace: from, home: '/home/a' },
      { workspaces: there, home: '/home/b', ...(visited !== undefined ? { visited } : {}) },
    );
    expect(got?.id ?? null).toBe(want);
  });

  it("finds the machine's own default workspace by its home, never by name", () => {
    const home = ws('Home', { cwd: '/home/a/' });
    expect(isHomeWorkspace(home, '/home/a')).toBe(true);
    const there = [ws('Home', { cwd: '/src/Home' }), ws('Mine', { cwd: 'C:\\Users\\b' })];
    const got = resolveStartTarget(
      projectAt(home),
      { workspace: home, home: '/home/a' },
      { workspaces: there, home: 'C:\\Users\\b\\' },
    );
    expect(got?.id).toBe('Mine');
  });

  it('compares origins only when both are given', () => {
    expect(sameOrigin('', '')).toBe(false);
    expect(sameOrigin('git.test/A', 'git.test/a')).toBe(true);
  });
});

describe('the folder a project is brought to', () => {
  it.each([
    ['a Windows projects folder', 'C:\\Users\\dev\\src\\', 'C:\\Users\\dev\\src\\api'],
    ['a POSIX one', '/home/dev/src/', '/home/dev/src/api'],
    ['none', '', ''],
  ])('joins %s with the repository name in its own style', (_n, folder, want) => {
    expect(
      clonePrefill(
        { origin: 'github.com/acme/api', originUrl: 'git@github.com:acme/api.git' },
        folder,
      ),
    ).toEqual({
      url: 'git@github.com:acme/api.git',
      folder: want,
    });
  });

  it.each([
    ['github.com/acme/api', 'api'],
    ['github.com/acme/api/', 'api'],
    ['github.com/acme/..', ''],
    ['host/a:b', ''],
    ['', ''],
  ])('names %j %j', (origin, name) => {
    expect(repoName(origin)).toBe(name);
  });

  it('puts a new project under the projects folder, without a name nothing', () => {
    expect(newProjectFolder('D:\\work', ' tool ')).toBe('D:\\work\\tool');
    expect(newProjectFolder('/srv/', '  ')).toBe('');
  });

  it('joins a Windows projects folder with a trailing backslash once', () => {
    expect(newProjectFolder('C:\\Users\\me\\projects\\', 'app')).toBe(
      'C:\\Users\\me\\projects\\app',
    );
  });
});

describe('projectNameProblem', () => {
  const NINE = 'The name must not contain any of < > : " / \\ | ? *';
  // An emoji is one code point but two UTF-16 units: the limit counts code points.
  const long = (points: number) => `${'a'.repeat(points - 1)}\u{1F680}`;
  it.each<[string, string | null]>([
    ['', 'Enter a name for the project.'],
    ['app', null],
    [long(100), null],
    [long(101), 'The name is longer than 100 characters.'],
    ...['<', '>', ':', '"', '/', '\\', '|', '?', '*'].map((c): [string, string] => [
      `a${c}b`,
      NINE,
    ]),
    ['.env', 'The name must not start with a dot.'],
    ['a.', 'The name must not end with a dot.'],
    ['CON.txt', 'CON.txt is a name Windows keeps for itself.'],
    ['lpt9', 'lpt9 is a name Windows keeps for itself.'],
    ['com10', null],
    ['console', null],
  ])('%j gives %j', (name, problem) => {
    expect(projectNameProblem(name)).toBe(problem);
  });

  it('shows the first rule broken', () => {
    expect(projectNameProblem('.a?')).toBe(NINE);
    expect(projectNameProblem(`.${'b'.repeat(100)}`)).toBe(
      'The name is longer than 100 characters.',
    );
  });
});
