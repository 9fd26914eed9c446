import { cleanup, render, screen } from '@testing-library/react';
import { useContext } from 'react';
import type { Pane, Tab } from '../../core/types/machineState';
import { CacheTtlContext, CostDisplayContext } from '../../sessions/hud';
import { installWidgetShims } from '../../testing/widgetShims';
import { SessionView } from './SessionView';

// The agent session stands in for what reads the two contexts: it shows what it was handed.
vi.mock('../../agent/AgentSession', () => ({
  AgentSession: () => {
    const ttl = useContext(CacheTtlContext);
    const costs = useContext(CostDisplayContext);
    return <p data-testid="agent-reads">{`${ttl} ${JSON.stringify(costs)}`}</p>;
  },
}));

beforeAll(installWidgetShims);
afterEach(cleanup);

const agent: Pane = { id: 'a1', kind: 'agent', title: 'a1', status: 'running' };
const tab: Tab = { id: 't1', name: 'work', panes: [agent] };

describe('the machine settings an agent pane reads', () => {
  it.each<[string, Record<string, unknown> | undefined, string]>([
    ['none known', undefined, 'auto'],
    ['a fixed hour', { cache_ttl: '1h' }, '1h'],
    [
      'a lifetime and the cost switches',
      { cache_ttl: '5m', providers: { claude: { hide_cost_footer: true } } },
      '5m',
    ],
    ['a lifetime this client does not know', { cache_ttl: '2d' }, 'auto'],
  ])('hands the agent pane %s', (_name, settings, ttl) => {
    render(
      <SessionView
        machineId="m1"
        machineName="box"
        tab={tab}
        workspace={{ id: 'w1', name: 'demo', cwd: '/', tabs: [tab] }}
        wsBase="ws://127.0.0.1:9700"
        palette={{ background: '#000000' }}
        themeId="dark"
        onRetryNow={() => {}}
        firstRun={false}
        canPair
        onResize={() => {}}
        onRestart={async () => {}}
        onClosePane={() => {}}
        onCloseSession={() => {}}
        {...(settings === undefined ? {} : { settings })}
      />,
    );
    const [readTtl, ...costs] = (screen.getByTestId('agent-reads').textContent ?? '').split(' ');
    expect(readTtl).toBe(ttl);
    expect(JSON.parse(costs.join(' '))).toEqual(settings ?? null);
  });
});
