// The extension's modules against a fake chrome object: no browser is needed.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { createBridge, MAX_DELAY } from '../extension/bridge.js';
import { applyCookies, cookieToDetails, cookieUrl } from '../extension/cookies.js';
import { handleDeliver, validateDeliver } from '../extension/messages.js';
import { applyLocalStorage } from '../extension/storage.js';

const cookie = (domain, extra = {}) => ({ name: 'sid', value: 'secret', domain, ...extra });
const delivery = (extra = {}) => ({
  type: 'deliver',
  handover_id: 'h1',
  site: 'example.com',
  origin: 'https://login.example.com',
  cookies: [cookie('.login.example.com')],
  ...extra,
});

describe('validateDeliver', () => {
  const cases = [
    ['a good delivery', delivery(), undefined],
    ['an array', [], 'invalid message'],
    ['null', null, 'invalid message'],
    ['no handover id', delivery({ handover_id: '' }), 'invalid handover_id'],
    ['a bare suffix', delivery({ site: 'com' }), 'invalid site'],
    ['an upper-case site', delivery({ site: 'Example.com' }), 'invalid site'],
    ['an empty label', delivery({ site: 'a..b' }), 'invalid site'],
    [
      'localhost',
      delivery({ site: 'localhost', origin: 'http://localhost:8080', cookies: [cookie('localhost')] }),
      undefined,
    ],
    [
      'an IP site',
      delivery({ site: '127.0.0.1', origin: 'http://127.0.0.1', cookies: [cookie('127.0.0.1')] }),
      undefined,
    ],
    ['an origin with a slash', delivery({ origin: 'https://example.com/' }), 'origin outside the site'],
    ['an origin elsewhere', delivery({ origin: 'https://example.org' }), 'origin outside the site'],
    ['cookies not a list', delivery({ cookies: {} }), 'cookies must be an array'],
    [
      '501 cookies',
      delivery({ cookies: Array.from({ length: 501 }, () => cookie('example.com')) }),
      'too many cookies',
    ],
    ['a cookie without value', delivery({ cookies: [{ name: 'a', domain: 'example.com' }] }), 'invalid cookie'],
    ['a cookie with a port', delivery({ cookies: [cookie('example.com:8080')] }), 'invalid cookie'],
    ['a cookie with a slash', delivery({ cookies: [cookie('example.com/x')] }), 'invalid cookie'],
    ['a percent-encoded cookie', delivery({ cookies: [cookie('ex%61mple.com')] }), 'invalid cookie'],
    ['a cookie elsewhere', delivery({ cookies: [cookie('example.com.evil')] }), 'cookie outside the site'],
    ['storage not an object', delivery({ local_storage: [] }), 'invalid local_storage'],
    [
      'storage with a number',
      delivery({ local_storage: { 'https://example.com': { a: 1 } } }),
      'invalid local_storage',
    ],
    [
      'storage elsewhere',
      delivery({ local_storage: { 'https://example.org': { a: 'b' } } }),
      'local_storage outside the site',
    ],
    ['storage null', delivery({ local_storage: null }), undefined],
    [
      'a payload over 1 MiB',
      delivery({ cookies: [cookie('example.com', { value: 'x'.repeat(1024 * 1024) })] }),
      'payload too large',
    ],
  ];
  for (const [name, message, reason] of cases) {
    it(name, () => assert.equal(validateDeliver(message), reason));
  }
});

describe('cookies', () => {
  it('builds the URL a cookie is set under', () => {
    assert.equal(cookieUrl(cookie('.Login.Example.com')), 'http://login.example.com/');
    assert.equal(cookieUrl(cookie('example.com', { secure: true, path: '/app' })), 'https://example.com/app');
    for (const domain of ['', '.', '..example.com', 'user@example.com', '127.1', 'bücher.example']) {
      assert.equal(cookieUrl(cookie(domain)), undefined, domain);
    }
    assert.equal(cookieUrl(cookie('example.com', { path: 'app' })), undefined);
  });

  it('makes the details for the cookie setter', () => {
    assert.deepEqual(
      cookieToDetails(
        cookie('.example.com', { secure: true, http_only: true, same_site: 'none', expires: 1900000000 }),
      ),
      {
        url: 'https://example.com/',
        name: 'sid',
        value: 'secret',
        path: '/',
        secure: true,
        httpOnly: true,
        sameSite: 'no_restriction',
        domain: '.example.com',
        expirationDate: 1900000000,
      },
    );
    const hostOnly = cookieToDetails(
      cookie('example.com', { host_only: true, expires: 0, same_site: 'odd', partition_key: 'https://top.example' }),
    );
    assert.equal(hostOnly.domain, undefined);
    assert.equal(hostOnly.expirationDate, undefined);
    assert.equal(hostOnly.sameSite, 'unspecified');
    assert.deepEqual(hostOnly.partitionKey, { topLevelSite: 'https://top.example' });
    assert.throws(() => cookieToDetails(cookie('bad:1')), (e) => !String(e.message).includes('secret'));
  });

  it('counts the cookies the browser accepted and says how many were not', async () => {
    let calls = 0;
    const api = {
      cookies: {
        set: async (details) => {
          calls += 1;
          if (details.name === 'refused') return null;
          if (details.name === 'throws') throw new Error('no');
          return details;
        },
      },
    };
    const three = [cookie('example.com'), cookie('example.com', { name: 'refused' }), cookie('example.com')];
    assert.equal(await applyCookies(api.cookies, [...three, cookie('example.com', { name: 'throws' })]), 2);
    assert.equal(calls, 4);
    assert.deepEqual(await handleDeliver(delivery({ cookies: three }), api), {
      type: 'applied',
      handover_id: 'h1',
      applied: 2,
      error: 'applied 2 of 3 cookies',
    });
    assert.deepEqual(await handleDeliver(delivery({ site: 'com' }), api), {
      type: 'applied',
      handover_id: 'h1',
      applied: 0,
      error: 'invalid site',
    });
    assert.equal(calls, 7);
  });
});

describe('local storage', () => {
  it('writes into an open tab of the exact origin and leaves it open', async () => {
    const removed = [];
    const scripts = [];
    const api = {
      tabs: {
        query: async () => [
          { id: 1, url: 'https://example.com:8443/x' },
          { id: 2, url: 'https://example.com/page' },
        ],
        get: async (id) => ({ id, url: 'https://example.com/page' }),
        create: async () => assert.fail('no tab is opened'),
        remove: async (id) => removed.push(id),
      },
      scripting: {
        executeScript: async (injection) => {
          scripts.push(injection);
          return [{ result: true }];
        },
      },
    };
    assert.equal(await applyLocalStorage(api, { 'https://example.com': { k: 'v' }, 'https://x.com/': {} }), 1);
    assert.equal(scripts.length, 1);
    assert.deepEqual(scripts[0].target, { tabId: 2 });
    assert.deepEqual(scripts[0].args, [{ k: 'v' }, 'https://example.com']);
    assert.deepEqual(removed, []);
  });
});

describe('createBridge', () => {
  it('backs off 1, 2, 4 ... 60 seconds while the host is missing, and resets on a message', () => {
    const delays = [];
    let due = null;
    const fakeTimeout = (fn, ms) => {
      delays.push(ms);
      due = fn;
    };
    let ports = 0;
    let live = null;
    let failing = true;
    const chrome = {
      runtime: {
        getManifest: () => ({ version: '0.1.0' }),
        connectNative: (host) => {
          assert.equal(host, 'app.mube.tarvo.bridge');
          ports += 1;
          if (failing) throw new Error('no host');
          const listeners = { message: [], disconnect: [] };
          live = {
            sent: [],
            postMessage: (m) => live.sent.push(m),
            onMessage: { addListener: (f) => listeners.message.push(f) },
            onDisconnect: { addListener: (f) => listeners.disconnect.push(f) },
            listeners,
          };
          return live;
        },
      },
      storage: { session: { set: async () => {} } },
    };
    const bridge = createBridge({ chrome, userAgent: 'UA', setTimeout: fakeTimeout });
    bridge.connect();
    bridge.connect(); // a second failure while one wait is pending schedules nothing more
    for (let i = 0; i < 8; i += 1) due();
    assert.deepEqual(delays, [1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000]);
    assert.equal(MAX_DELAY, 60000);
    failing = false;
    due();
    assert.equal(ports, 11);
    assert.deepEqual(live.sent, [
      { type: 'hello', browser: 'chrome', extension_version: '0.1.0', user_agent: 'UA' },
    ]);
    bridge.connect(); // already open: nothing
    assert.equal(ports, 11);
    live.listeners.message[0]({ type: 'status', connected: true, reason: null });
    live.listeners.disconnect[0]();
    assert.equal(delays.at(-1), 1000);
  });
});
