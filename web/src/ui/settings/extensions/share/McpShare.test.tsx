// The fleet share of an MCP server against a development daemon run as its own process.
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { ControlRequester } from '../../../../core/controlRequester';
import type { DaemonInfo } from '../../../../core/hello';
import { parseExtensionsList, type ExtensionServer } from '../../../../settings/extensions';
import * as W from '../../../../settings/share/shareWords';
import { startTestDaemon, type TestDaemon } from '../../../../testing/devDaemonRequester';
import { DialogStackProvider } from '../../../kit/dialogStack';
import { McpShareAction } from './McpShareAction';

const DESK = `m_${'a'.repeat(32)}`;
const LAPTOP = `m_${'b'.repeat(32)}`;
const FLEET = `f_${'4'.repeat(32)}`;

const hello = (machineId: string, version = '0.700.0'): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: { version },
  scopes: ['view', 'workspace', 'machine'],
  machineId,
});

let daemon: TestDaemon;
let request: ControlRequester;
let close: () => Promise<void>;
const stamp = (value: unknown) => ({ value, updated_at: 1_000, machine_id: DESK });
const members = {
  name: stamp('Home'),
  [`member.${DESK}`]: stamp({ name: 'desk' }),
  [`member.${LAPTOP}`]: stamp({ name: 'laptop' }),
};

beforeAll(async () => {
  ({ daemon, request, close } = await startTestDaemon({ machineId: DESK }));
});
afterAll(() => close());
beforeEach(async () => {
  await daemon.setFleet({ id: FLEET, fields: members });
});

async function server(name: string): Promise<ExtensionServer> {
  const list = parseExtensionsList(await request('extensions.list', {}));
  return list!.scopes.find((s) => s.scope === 'user')!.mcp.find((s) => s.name === name)!;
}

function show(s: ExtensionServer, version = '0.700.0') {
  return render(
    <DialogStackProvider>
      <McpShareAction
        request={request}
        hello={hello(DESK, version)}
        server={s}
        canOpen={() => true}
        onOpen={() => undefined}
        hellos={[hello(DESK), hello(LAPTOP)]}
      />
    </DialogStackProvider>,
  );
}

const asked = async (type: string) =>
  (await daemon.requestTypes()).filter((t) => t === type).length;

const doneRows = (done: HTMLElement) =>
  within(done)
    .getAllByRole('listitem')
    .map((li) => li.textContent);

describe('McpShareAction', () => {
  it('shares an http server with only the header marked plain carrying its value', async () => {
    const user = userEvent.setup();
    show(await server('docs'));
    await user.click(await screen.findByRole('button', { name: W.SHARE_ITEM }));
    const dialog = await screen.findByRole('dialog', { name: 'Share docs with Home' });
    expect(within(dialog).getByText('https://docs.example/mcp')).toBeTruthy();
    const apiKey = within(dialog).getByRole('checkbox', { name: W.mcpPlainLabel('X-Api-Key') });
    const auth = within(dialog).getByRole('checkbox', { name: W.mcpPlainLabel('Authorization') });
    expect([(apiKey as HTMLInputElement).checked, (auth as HTMLInputElement).checked]).toEqual([
      false,
      false,
    ]);
    expect(within(dialog).getByText(W.mcpSummary('docs', 'every machine in Home', 2))).toBeTruthy();
    await user.click(apiKey);
    expect(within(dialog).getByText(W.mcpSummary('docs', 'every machine in Home', 1))).toBeTruthy();
    await user.click(within(dialog).getByRole('button', { name: W.SHARE }));
    const done = await screen.findByRole('dialog', { name: 'Shared docs with Home.' });
    expect(doneRows(done)).toEqual([
      `desk${W.NOTHING_TO_DO}`,
      `laptop${W.MCP_WAITS_KEYS}${W.OPEN}`,
    ]);
    const value = (await daemon.fleet())!.fields['cap.mcp.docs']!.value as Record<string, unknown>;
    expect([value.headers, value.secrets, value.machines]).toEqual([
      { 'X-Api-Key': 'key-8812ffa0e1d3' },
      ['Authorization'],
      'all',
    ]);
    expect(JSON.stringify(await daemon.fleet())).not.toContain('sk-docs-4417c2a9e0b1');
    await user.click(within(done).getByRole('button', { name: W.DONE }));
    expect(await screen.findByText('Shared with Home')).toBeTruthy();
    expect(screen.getByRole('button', { name: W.SHARE_AGAIN })).toBeTruthy();
  });

  it('shares a stdio server with one machine, keeping its environment value secret', async () => {
    const user = userEvent.setup();
    show(await server('files'));
    await user.click(await screen.findByRole('button', { name: W.SHARE_ITEM }));
    const dialog = await screen.findByRole('dialog', { name: 'Share files with Home' });
    expect(within(dialog).getByText('npx -y files-mcp ~/projects')).toBeTruthy();
    await user.click(within(dialog).getByRole('radio', { name: /Only these/ }));
    await user.click(within(dialog).getByRole('checkbox', { name: 'desk' }));
    await user.click(within(dialog).getByRole('checkbox', { name: 'laptop' }));
    // "Only these" with none picked cannot share.
    expect(within(dialog).getByRole('button', { name: W.SHARE })).toHaveProperty('disabled', true);
    await user.click(within(dialog).getByRole('checkbox', { name: 'laptop' }));
    await user.click(within(dialog).getByRole('button', { name: W.SHARE }));
    const done = await screen.findByRole('dialog', { name: 'Shared files with Home.' });
    expect(doneRows(done)).toEqual([`laptop${W.MCP_WAITS_SECRETS}${W.OPEN}`]);
    const value = (await daemon.fleet())!.fields['cap.mcp.files']!.value as Record<string, unknown>;
    expect([value.env, value.secrets, value.machines]).toEqual([{}, ['FILES_ROOT'], [LAPTOP]]);
  });

  it('shows the refusal when another device wrote the server at the same moment', async () => {
    const user = userEvent.setup();
    await daemon.setScript({ shareNewerWrite: true });
    show(await server('events'));
    await user.click(await screen.findByRole('button', { name: W.SHARE_ITEM }));
    const dialog = await screen.findByRole('dialog', { name: 'Share events with Home' });
    await user.click(within(dialog).getByRole('button', { name: W.SHARE }));
    expect(await within(dialog).findByText(W.SAME_TIME)).toBeTruthy();
    await daemon.setScript({ shareNewerWrite: false });
  });

  it('draws nothing outside a fleet once the fleet has been read', async () => {
    await daemon.setFleet(null);
    const before = await asked('fleet.get');
    const { container } = show(await server('docs'));
    await waitFor(async () => expect(await asked('fleet.get')).toBeGreaterThan(before));
    expect(container.textContent).toBe('');
  });

  const ineligible: [string, string, string][] = [
    ['a daemon before fleet tools', 'docs', '0.668.0'],
    ['a server with a configuration error', 'broken', '0.700.0'],
  ];
  it.each(ineligible)('neither reads the fleet nor draws for %s', async (_what, name, version) => {
    const s = await server(name);
    const before = await asked('fleet.get');
    const { container } = show(s, version);
    expect(container.textContent).toBe('');
    // A round trip after the render: any fleet read it had started would be counted by now.
    await request('extensions.list', {});
    expect(await asked('fleet.get')).toBe(before);
  });
});
