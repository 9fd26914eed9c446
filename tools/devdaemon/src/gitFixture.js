// @ts-check
// A git repository made at run time in a temporary folder, for the git views to read: a bare
// `origin`, 120 commits with two merges, a tag and a branch only the remote has, the main branch
// one commit ahead of `origin`, a worktree under ".tarvo-worktrees/feat/x", and a working tree
// with staged, modified, untracked, renamed and binary files and one 2,500-line change. Nothing of
// it is ever committed to this repository.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, appendFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const FIXTURE_WORKTREE = '.tarvo-worktrees/feat/x';
const DAY_S = 86_400;

const ENV = {
  ...process.env,
  GIT_AUTHOR_NAME: 'Dev Fixture',
  GIT_AUTHOR_EMAIL: 'dev@example.invalid',
  GIT_COMMITTER_NAME: 'Dev Fixture',
  GIT_COMMITTER_EMAIL: 'dev@example.invalid',
  GIT_TERMINAL_PROMPT: '0',
  GIT_CONFIG_NOSYSTEM: '1',
  HOME: tmpdir(),
  LC_ALL: 'C',
};

/** Runs git in a folder, never through a shell. @param {string} cwd @param {string[]} args @param {string} [input] */
export function fixtureGit(cwd, args, input) {
  return execFileSync('git', args, { cwd, env: ENV, input, encoding: 'utf8', maxBuffer: 16 * 1024 * 1024, stdio: ['pipe', 'pipe', 'pipe'] });
}

/** One fast-import blob or commit's data block. @param {string} text */
const data = (text) => `data ${Buffer.byteLength(text)}\n${text}\n`;

/**
 * The history as one fast-import stream: main's commits, with a feature branch merged at commit
 * 50 and a fix branch merged at 85, and a release branch that goes to the remote alone.
 * @param {number} start the first commit's time, in seconds
 */
function historyStream(start) {
  let mark = 0;
  let time = start;
  /** @type {string[]} */
  const out = [];
  /** @param {string} ref @param {string} subject @param {string[]} files @param {number[]} parents */
  const commit = (ref, subject, files, parents) => {
    mark += 1;
    time += Math.floor(DAY_S / 2);
    out.push(`commit ${ref}\nmark :${mark}\nauthor Dev Fixture <dev@example.invalid> ${time} +0000\ncommitter Dev Fixture <dev@example.invalid> ${time} +0000\n${data(subject)}`);
    if (parents[0] !== undefined) out.push(`from :${parents[0]}\n`);
    for (const p of parents.slice(1)) out.push(`merge :${p}\n`);
    for (const f of files) out.push(f);
    out.push('\n');
    return mark;
  };
  /** @param {string} path @param {string} text */
  const file = (path, text) => `M 100644 inline ${path}\n${data(text)}`;
  let log = '';
  let tip = commit('refs/heads/main', 'Start the demo project', [
    file('README.md', '# demo\n\nA small project to look at.\n'),
    file('src/app.js', "export const name = 'demo';\n\nexport function hello() {\n  return `hello from ${name}`;\n}\n"),
    file('src/notes.txt', 'notes\n'),
    file('big.txt', 'line 0\n'),
    file('logo.bin', '\u0000\u0001\u0002PNG\u0000binary\u0000'),
  ], []);
  /** @type {number | null} */
  let featureTip = null;
  /** @type {number | null} */
  let fixTip = null;
  let main = 1;
  for (let i = 2; main < 109; i += 1) {
    log += `change ${i}\n`;
    tip = commit('refs/heads/main', `Change the log, step ${i}`, [file('CHANGES.md', log)], [tip]);
    main += 1;
    if (main === 40) {
      featureTip = tip;
      for (let f = 1; f <= 4; f += 1)
        featureTip = commit('refs/heads/feature/search', `Search: part ${f}`, [file(`src/search${f}.js`, `export const part = ${f};\n`)], [featureTip]);
    }
    if (main === 50 && featureTip !== null) {
      const merged = [1, 2, 3, 4].map((f) => file(`src/search${f}.js`, `export const part = ${f};\n`));
      tip = commit('refs/heads/main', "Merge branch 'feature/search'", merged, [tip, featureTip]);
    }
    if (main === 75) {
      fixTip = tip;
      for (let f = 1; f <= 4; f += 1) fixTip = commit('refs/heads/fix/login', `Login fix ${f}`, [file('src/login.js', `export const attempt = ${f};\n`)], [fixTip]);
    }
    if (main === 85 && fixTip !== null) {
      tip = commit('refs/heads/main', "Merge branch 'fix/login'", [file('src/login.js', 'export const attempt = 4;\n')], [tip, fixTip]);
    }
    if (main === 90) out.push(`reset refs/tags/v1.0\nfrom :${tip}\n\n`);
    if (main === 100) commit('refs/heads/release/2', 'Prepare release 2', [file('RELEASE.md', 'Release 2\n')], [tip]);
  }
  return { stream: out.join(''), commits: mark };
}

/**
 * Makes the fixture and answers where its parts are; `close` removes the folder.
 * @param {{ now?: number }} [options]
 */
export function createGitFixture(options = {}) {
  const root = mkdtempSync(join(tmpdir(), 'tarvo-git-fixture-'));
  const origin = join(root, 'origin.git');
  const repo = join(root, 'demo');
  const nowS = Math.floor((options.now ?? Date.now()) / 1000);
  fixtureGit(root, ['init', '-q', '--bare', '-b', 'main', origin]);
  fixtureGit(root, ['init', '-q', '-b', 'main', repo]);
  // Half a day between commits, the last a day before now, so the ages read as a person's would.
  const { stream, commits } = historyStream(nowS - 61 * DAY_S);
  fixtureGit(repo, ['fast-import', '--quiet'], stream);
  fixtureGit(repo, ['reset', '-q', '--hard', 'main']);
  appendFileSync(join(repo, '.git', 'info', 'exclude'), '.tarvo-worktrees/\n');
  fixtureGit(repo, ['remote', 'add', 'origin', origin]);
  fixtureGit(repo, ['push', '-q', 'origin', 'main~1:refs/heads/main', 'release/2:refs/heads/release/2', 'refs/tags/v1.0']);
  fixtureGit(repo, ['branch', '-q', '-D', 'release/2']);
  fixtureGit(repo, ['fetch', '-q', 'origin']);
  fixtureGit(repo, ['branch', '-q', '--set-upstream-to=origin/main', 'main']);
  fixtureGit(repo, ['worktree', 'add', '-q', '-b', 'feat/x', FIXTURE_WORKTREE, 'main~3']);
  // The working tree: one staged edit, a staged rename, a modified file, a binary change, an
  // untracked file and a change of 2,500 lines.
  writeFileSync(join(repo, 'README.md'), '# demo\n\nA small project to look at, staged.\n');
  fixtureGit(repo, ['add', 'README.md']);
  fixtureGit(repo, ['mv', 'src/notes.txt', 'src/notes-renamed.txt']);
  writeFileSync(join(repo, 'src/app.js'), "export const name = 'demo';\n\nexport function hello() {\n  return `hi from ${name}`;\n}\n");
  writeFileSync(join(repo, 'logo.bin'), Buffer.from([0, 1, 2, 3, 0, 9, 9, 0]));
  writeFileSync(join(repo, 'scratch.txt'), 'an untracked note\n');
  writeFileSync(join(repo, 'big.txt'), Array.from({ length: 2500 }, (_, i) => `line ${i + 1}`).join('\n') + '\n');
  return {
    root,
    origin,
    repo,
    worktree: join(repo, FIXTURE_WORKTREE),
    commits,
    /** A commit on `origin`'s main that this checkout has not fetched yet. */
    advanceRemote() {
      const env = ['--git-dir', origin];
      const tree = fixtureGit(root, [...env, 'rev-parse', 'main^{tree}']).trim();
      const sha = fixtureGit(root, [...env, 'commit-tree', tree, '-p', 'main', '-m', 'A change pushed from elsewhere']).trim();
      fixtureGit(root, [...env, 'update-ref', 'refs/heads/main', sha]);
      return sha;
    },
    close() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}
