// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { originKeyOf, originQuestion } from './originKey';

describe('originKeyOf', () => {
  it.each([
    ['scp with a user and .git', 'git@github.com:acme/tool.git', 'github.com/acme/tool'],
    ['https on its default port', 'https://GitHub.com:443/acme/tool', 'github.com/acme/tool'],
    [
      'https with user information',
      'https://me:token@github.com/acme/tool.git',
      'github.com/acme/tool',
    ],
    ['https on another port', 'https://git.local:8443/acme/tool', 'git.local:8443/acme/tool'],
    ['ssh on its default port', 'ssh://git@host.example:22/srv/repo.git/', 'host.example/srv/repo'],
    ['an IPv6 host', 'https://[fd00::1]:8443/acme/tool', '[fd00::1]:8443/acme/tool'],
    ['plain http', 'http://github.com/acme/tool', null],
    ['file', 'file:///srv/repo', null],
    ['a transport prefix', 'ssh::x', null],
    ['a ".." segment', 'https://github.com/acme/../tool', null],
    ['an empty segment', 'https://github.com/acme//tool', null],
    ['port 0', 'https://github.com:0/acme/tool', null],
    ['port 65536', 'https://github.com:65536/acme/tool', null],
    ['ssh without a user', 'ssh://host.example/srv/repo', null],
    ['a user starting with "-"', '-x@host.example:repo', null],
    ['a drive letter', 'me@C:projects/tool', null],
    ['a query', 'https://github.com/acme/tool?x=1', null],
    ['a space inside', 'https://github.com/acme/my tool', null],
    ['a right-to-left override', 'https://github.com/acme/\u202Etool', null],
    ['4,097 characters', `https://github.com/${'a'.repeat(4078)}`, null],
    ['no path', 'https://github.com/', null],
  ])('%s', (_name, url, key) => {
    expect(originKeyOf(url)).toBe(key);
  });

  it('takes a remote of exactly 4,096 characters', () => {
    const url = `https://github.com/${'a'.repeat(4077)}`;
    expect(url).toHaveLength(4096);
    expect(originKeyOf(url)).toBe(`github.com/${'a'.repeat(4077)}`);
  });
});

describe('originQuestion', () => {
  it.each([
    [
      'one project in two forms',
      'git@github.com:acme/tool.git',
      'https://github.com:443/acme/tool',
      null,
    ],
    [
      'hosts differing only in case',
      'https://GITHUB.com/acme/tool',
      'https://github.com/acme/tool',
      null,
    ],
    [
      'paths differing in case',
      'https://github.com/Acme/tool',
      'https://github.com/acme/tool',
      "This folder's origin is https://github.com/Acme/tool, the workspace's is https://github.com/acme/tool. Join anyway?",
    ],
    ['neither', null, null, 'Neither this folder nor the workspace has an origin. Join anyway?'],
    [
      'no folder origin',
      null,
      'https://github.com/acme/tool',
      "This folder has no origin, the workspace's is https://github.com/acme/tool. Join anyway?",
    ],
    [
      'no workspace origin',
      'https://github.com/acme/tool',
      '',
      "This folder's origin is https://github.com/acme/tool, the workspace has none. Join anyway?",
    ],
    [
      'two remotes without keys',
      'http://github.com/acme/tool',
      'http://github.com/acme/tool',
      "This folder's origin is http://github.com/acme/tool, the workspace's is http://github.com/acme/tool. Join anyway?",
    ],
  ])('%s', (_name, remote, origin, question) => {
    expect(originQuestion(remote, origin)).toBe(question);
  });
});
