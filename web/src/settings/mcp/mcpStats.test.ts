import { ControlError } from '../../core/controlError';
import {
  fetchMcpStats,
  formatAge,
  formatLatency,
  parseMcpStats,
  StatsUnsupported,
  statsLine,
  type McpServerStats,
} from './mcpStats';

const call = { pane_id: 'p1', tool: 'read_file', at: 10, ms: 38, ok: true };
const server = (more: Record<string, unknown> = {}) => ({
  name: 'files',
  calls: 2,
  errors: 0,
  latency_p50_ms: 38,
  latency_max_ms: 40,
  last_call_at: 10,
  recent: [call],
  ...more,
});

describe('parseMcpStats', () => {
  it.each([
    ['not an object', null, null],
    ['no servers list', {}, null],
    ['a server without a name', { servers: [server({ name: '' })] }, null],
    ['a count that is not finite', { servers: [server({ calls: NaN })] }, null],
    ['a latency that is a text', { servers: [server({ latency_p50_ms: '3' })] }, null],
    ['recent that is not a list', { servers: [server({ recent: {} })] }, null],
    [
      'one malformed recent call among good ones',
      { servers: [server({ recent: [call, { ...call, ok: 'yes' }] })] },
      null,
    ],
    [
      'a recent call with an infinite duration',
      { servers: [server({ recent: [{ ...call, ms: Infinity }] })] },
      null,
    ],
    ['no servers', { servers: [] }, { servers: [] }],
    [
      'recent absent reads as none',
      { servers: [server({ recent: undefined })] },
      { servers: [{ ...server(), recent: [] }] },
    ],
    [
      'servers sorted by name',
      { servers: [server({ name: 'z' }), server({ name: 'a' })] },
      { servers: [server({ name: 'a' }), server({ name: 'z' })] },
    ],
  ])('%s', (_, value, expected) => {
    expect(parseMcpStats(value)).toEqual(expected);
  });
});

describe('fetchMcpStats', () => {
  it('answers null on a failure or an unreadable reply, and says when the daemon does not know it', async () => {
    await expect(fetchMcpStats(() => Promise.reject(new Error('timeout')))).resolves.toBeNull();
    await expect(fetchMcpStats(() => Promise.resolve({ servers: 'x' }))).resolves.toBeNull();
    await expect(
      fetchMcpStats(() =>
        Promise.reject(new ControlError('bad_request', 'unknown request type "mcp.stats"')),
      ),
    ).rejects.toBeInstanceOf(StatsUnsupported);
  });
});

describe('formatLatency', () => {
  it.each([
    [undefined, '0 ms'],
    [0, '0 ms'],
    [-5, '0 ms'],
    [NaN, '0 ms'],
    [0.4, '0 ms'],
    [12.6, '13 ms'],
    [999, '999 ms'],
    [1000, '1.0 s'],
    [1500, '1.5 s'],
    [61_240, '61.2 s'],
  ])('%s ms reads %s', (ms, text) => {
    expect(formatLatency(ms)).toBe(text);
  });
});

describe('statsLine', () => {
  const now = 10 * 60 * 60 * 1000;
  const stats = (more: Partial<McpServerStats>): McpServerStats => ({
    name: 'files',
    calls: 0,
    errors: 0,
    latency_p50_ms: 0,
    latency_max_ms: 0,
    last_call_at: 0,
    recent: [],
    ...more,
  });
  it.each([
    ['never called', stats({}), '0 calls'],
    [
      'one call just now',
      stats({ calls: 1, latency_p50_ms: 38, latency_max_ms: 38, last_call_at: now - 5_000 }),
      '1 call · p50 38 ms · max 38 ms · last call just now',
    ],
    [
      'errors and a slow maximum',
      stats({
        calls: 3,
        errors: 1,
        latency_p50_ms: 38,
        latency_max_ms: 1450,
        last_call_at: now - 60_000,
      }),
      '3 calls · 1 error · p50 38 ms · max 1.5 s · last call 1 minute ago',
    ],
    [
      'two errors hours ago',
      stats({ calls: 4, errors: 2, latency_max_ms: 20, last_call_at: now - 3 * 3_600_000 }),
      '4 calls · 2 errors · max 20 ms · last call 3 hours ago',
    ],
  ])('%s', (_, server, line) => {
    expect(statsLine(server, now)).toBe(line);
  });

  it.each([
    [59_999, 'just now'],
    [120_000, '2 minutes ago'],
    [3_600_000, '1 hour ago'],
    [2 * 86_400_000, '2 days ago'],
    [-5_000, 'just now'],
  ])('%s ms ago reads %s', (ago, text) => {
    expect(formatAge(1_000_000_000 - ago, 1_000_000_000)).toBe(text);
  });
});
