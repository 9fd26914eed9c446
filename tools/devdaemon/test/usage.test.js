// @ts-check
// The development daemon's usage ledgers and account windows: what the tree carries, what each
// request answers and refuses, and how a played turn moves them.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { daemonSuite } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;
const nowS = () => Math.floor(Date.now() / 1000);

/** @param {string} path @param {unknown} body */
async function post(path, body) {
  const res = await fetch(`${suite.daemon.base.replace(/^ws/, "http")}${path}`, { method: 'POST', body: JSON.stringify(body) });
  return { status: res.status, body: await res.json() };
}

/** Starts an agent pane (on the fixture profile when asked) in the first workspace. @param {string} vendor @param {string} [profile] */
async function startAgent(vendor, profile) {
  const tree = suite.daemon.tree();
  const agent = profile === undefined ? { vendor } : { vendor, profile_id: profile };
  const tab = (await ask('tab.create', { workspace_id: tree.workspaces[0].id, name: 'usage' })).result.tab.id;
  const made = await ask('pane.create', { tab_id: tab, kind: 'agent', agent });
  assert.equal(made.type, 'ok', JSON.stringify(made.error));
  return /** @type {string} */ (made.result.pane.id);
}

describe('usage on the development daemon', () => {
  it('carries both vendors\' windows, the Codex credits, and the profile with its pooled credit', () => {
    const tree = suite.daemon.tree();
    assert.deepEqual(tree.account.claude.windows.map((/** @type {any} */ w) => [w.id, w.duration_mins]), [['five_hour', 300], ['seven_day', 10_080]]);
    assert.ok(tree.account.claude.observed_at < 1e12, 'seconds by default');
    assert.equal(tree.account.codex.credits.balance, '12.50');
    assert.equal(tree.settings.provider_profiles[0].vendor, 'claude');
    assert.equal(tree.credits[tree.settings.provider_profiles[0].id].pool, 'team');
  });

  it('answers the ledger over the days asked, with its day and zone, and refuses a bad count', async () => {
    const week = (await ask('usage.history', { days: 7 })).result;
    assert.match(week.today, /^\d{4}-\d{2}-\d{2}$/);
    assert.equal(typeof week.zone, 'string');
    assert.equal(week.input_excludes_cache, false);
    const days = new Set(week.days.map((/** @type {any} */ r) => r.day));
    assert.ok(days.size > 0 && days.size <= 7);
    const all = (await ask('usage.history', { days: 90 })).result;
    assert.ok(new Set(all.days.map((/** @type {any} */ r) => r.day)).size >= 14);
    assert.ok(all.days.some((/** @type {any} */ r) => r.profile !== undefined));
    for (const days of [0, 91, 1.5, '7', undefined]) {
      assert.equal((await ask('usage.history', { days })).error.code, 'bad_request', String(days));
    }
  });

  it('refuses a bad since on every ledger that takes one', async () => {
      for (const type of ['usage.limits_history', 'usage.sessions_history']) {
        for (const since of [-1, 'x', 1.5, nowS() + 10 * 86_400]) {
          assert.equal((await ask(type, { since })).error.code, 'bad_request', `${type} ${since}`);
        }
      }
      assert.equal((await ask('credit.pool', { since: 0 })).error.code, 'bad_request');
      assert.equal((await ask('credit.pool', { pool: 'team', since: -5 })).error.code, 'bad_request');
      assert.equal((await ask('usage.drawing', {})).error.code, 'bad_request');
    });

  it('counts a played turn: the ledger grows, the windows rise, a reading is taken', async () => {
    const before = suite.daemon.tree().account.claude.windows[0].used_pct;
    const history = async () => (await ask('usage.history', { days: 1 })).result.days;
    const turnsToday = (/** @type {any[]} */ rows) => rows.filter((r) => r.vendor === 'claude' && r.profile === undefined).reduce((n, r) => n + r.turns, 0);
    const turns = turnsToday(await history());
    const pane = await startAgent('claude');
    const raised = suite.treeWhere((t) => t.account.claude.windows[0].used_pct > before);
    await post('/__devdaemon/agent/play', { pane_id: pane, steps: 1, interval_ms: 0 });
    await raised;
    assert.equal(turnsToday(await history()), turns + 1);
    const limits = (await ask('usage.limits_history', { since: nowS() - 3600 })).result;
    const five = limits.series.find((/** @type {any} */ s) => s.vendor === 'claude' && s.window === 'five_hour');
    assert.equal(five.samples.at(-1).used_pct, suite.daemon.tree().account.claude.windows[0].used_pct);
    const sessions = (await ask('usage.sessions_history', { since: nowS() - 3600 })).result;
    assert.ok(sessions.series.find((/** @type {any} */ s) => s.vendor === 'claude').samples[0].max >= 1);
  });

  it('spends a profile turn from the credit, not the login, and answers the pool with it', async () => {
    const tree = suite.daemon.tree();
    const profile = tree.settings.provider_profiles[0].id;
    const credit = tree.credits[profile];
    const windows = tree.account.claude.windows.map((/** @type {any} */ w) => w.used_pct);
    const pane = await startAgent('claude', profile);
    assert.equal(suite.daemon.tree().workspaces[0].tabs.flatMap((/** @type {any} */ t) => t.panes).find((/** @type {any} */ p) => p.id === pane).agent.profile.id, profile);
    const spent = suite.treeWhere((t) => t.credits[profile].counted_usd > credit.counted_usd);
    await post('/__devdaemon/agent/play', { pane_id: pane, steps: 1, interval_ms: 0 });
    const after = await spent;
    assert.deepEqual(after.account.claude.windows.map((/** @type {any} */ w) => w.used_pct), windows);
    const pool = (await ask('credit.pool', { pool: 'team', since: 0 })).result.credits;
    assert.equal(pool.length, 1);
    assert.equal(pool[0].spent_usd, after.credits[profile].counted_usd);
    assert.equal(pool[0].spent_since, after.credits[profile].observed_at);
    assert.deepEqual((await ask('credit.pool', { pool: 'other', since: 0 })).result.credits, []);
  });

  it('takes scripted windows, the legacy form, millisecond stamps and a rolled-over window', async () => {
    const past = nowS() - 60;
    const set = await post('/__devdaemon/usage', { windows: { claude: [{ id: 'five_hour', used_pct: 88, resets_at: past, duration_mins: 300 }, { id: 'seven_day', used_pct: 50 }] }, legacy: true, observed_unit: 'ms' });
    assert.equal(set.status, 200);
    const claude = set.body.account.claude;
    assert.equal(claude.windows, undefined);
    // A window whose reset passed starts again from nothing, with its next reset.
    assert.deepEqual([claude.five_hour.used_pct, claude.five_hour.resets_at > nowS()], [0, true]);
    assert.equal(claude.seven_day.used_pct, 50);
    assert.ok(claude.observed_at >= 1e12);
    for (const body of [{ windows: { claude: [{ id: 'x', used_pct: 120 }] } }, { observed_unit: 'min' }, { zone: 'Mars/Base' }, { rows: [{ day: 'today' }] }]) {
      assert.equal((await post('/__devdaemon/usage', body)).status, 400, JSON.stringify(body));
    }
    await post('/__devdaemon/usage', { legacy: false, observed_unit: 's' });
  });

  it('answers the ledger it was given, in the zone it was given', async () => {
    await post('/__devdaemon/usage', { zone: 'Europe/Stockholm' });
    const { today } = (await ask('usage.history', { days: 1 })).result;
    const row = { day: today, vendor: 'codex', model: 'gpt-5-codex', input: 100, turns: 1 };
    await post('/__devdaemon/usage', { rows: [row, { ...row, day: '2020-01-02' }] });
    const reply = (await ask('usage.history', { days: 90 })).result;
    assert.equal(reply.zone, 'Europe/Stockholm');
    assert.deepEqual(reply.days, [{ ...row, output: 0, cache_read: 0, cache_write: 0 }]);
  });
});
