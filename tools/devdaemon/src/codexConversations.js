// @ts-check
// The saved Codex conversations this machine's Codex home holds ("codex.conversations"): a
// read-only inventory. A test may script the list and whether the scan was cut short.

import { RequestError } from './requests.js';

const DAY = 24 * 60 * 60 * 1000;

/** The conversations the fixture home holds: two a session here tracks, two it does not. */
export function fixtureConversations(now = Date.now()) {
  return [
    { session_id: '0199a1b2-3c4d-7e5f-8a9b-0c1d2e3f4a5b', title: 'Tidy the release notes', folder: '/home/dev/projects/notes', updated_at: now - 2 * 60 * 60 * 1000, tracked: true, live_elsewhere: 'unknown' },
    { session_id: '0199a1b2-3c4d-7e5f-8a9b-0c1d2e3f4a5c', title: 'Port the parser', folder: '/home/dev/projects/parser', updated_at: now - DAY, tracked: false, live_elsewhere: 'unknown' },
    { session_id: '0199a1b2-3c4d-7e5f-8a9b-0c1d2e3f4a5d', folder: '/home/dev/scratch', updated_at: now - 3 * DAY, tracked: false, live_elsewhere: 'unknown' },
    { session_id: '0199a1b2-3c4d-7e5f-8a9b-0c1d2e3f4a5e', title: 'Fix flaky CI', updated_at: now - 5 * DAY, tracked: true, live_elsewhere: 'unknown' },
  ];
}

/** @type {Record<string, import('./control.js').Handler>} */
export const codexHandlers = {
  'codex.conversations': (params, ctx) => {
    const extra = Object.keys(params).filter((k) => k !== 'id' && k !== 'type');
    if (extra.length > 0) throw new RequestError('bad_request', `codex.conversations takes no ${JSON.stringify(extra[0])}`);
    const script = /** @type {{ codexConversations?: unknown[], codexTruncated?: boolean, codexIncomplete?: boolean }} */ (ctx.script);
    const truncated = script.codexTruncated === true;
    return {
      source: 'codex_home_sessions',
      conversations: script.codexConversations ?? fixtureConversations(),
      truncated,
      // A truncated scan is incomplete too.
      incomplete: truncated || script.codexIncomplete === true,
    };
  },
};
