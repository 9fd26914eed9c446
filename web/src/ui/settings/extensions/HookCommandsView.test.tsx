import { act, render, screen } from '@testing-library/react';
import { sha256Hex, type ManifestFile } from '../../../fleet/capDigests';
import { hookCommandsReader, type ContentFileReader } from '../../../fleet/capHooks';
import type { HookRead } from '../../../settings/hookDiff';
import { HookCommandsView, useHookCommands, type HookCommandsReader } from './HookCommandsView';

function Probe(props: {
  reader: HookCommandsReader | null;
  digest: string | null;
  attempt?: number;
}) {
  const read = useHookCommands(
    props.reader,
    props.digest,
    ['hooks/hooks.json'],
    true,
    props.attempt ?? 0,
  );
  return <p data-testid="read">{read === null ? 'none' : read.state}</p>;
}

const OK: HookRead = {
  state: 'ok',
  plan: {
    entries: [{ event: 'Stop', command: 'echo\u202e hi', plain: true, extras: [] }],
    extraKeys: [{ key: 'description', text: 'x\ny' }],
    allPlain: false,
  },
  strayFiles: [],
  pluginKeys: [],
};

describe('the hook commands', () => {
  it('reads nothing without a digest, and never passes another version’s read off as this one', async () => {
    const answers = new Map<string, (r: HookRead) => void>();
    const reader: HookCommandsReader = (digest) =>
      new Promise((resolve) => answers.set(digest, resolve));
    const view = render(<Probe reader={reader} digest={null} />);
    expect(screen.getByTestId('read').textContent).toBe('none');
    view.rerender(<Probe reader={reader} digest="d1" />);
    view.rerender(<Probe reader={reader} digest="d2" />);
    await act(async () => answers.get('d1')?.(OK));
    expect(screen.getByTestId('read').textContent).toBe('pending');
    await act(async () => answers.get('d2')?.({ state: 'mismatch' }));
    expect(screen.getByTestId('read').textContent).toBe('mismatch');
  });

  it('writes hidden characters out in the commands and the warnings', () => {
    render(<HookCommandsView read={OK} />);
    expect(screen.getByRole('list', { name: /not all plain/ }).textContent).toBe(
      'echo\\u{202e} hi',
    );
    expect(screen.getAllByRole('alert').map((a) => a.textContent)).toEqual([
      'hooks.json also sets description: x\\u{a}y',
      'Some entries are not plain commands.',
    ]);
  });
});

describe('the commands of a held hook', () => {
  function Held(props: { reader: HookCommandsReader; digest: string; files: string[] }) {
    const read = useHookCommands(props.reader, props.digest, props.files, true, 0);
    return read === null ? null : <HookCommandsView read={read} />;
  }

  it('waits for the read of the held hooks.json and draws its commands', async () => {
    const texts: Record<string, string> = {
      'hooks/hooks.json': JSON.stringify({
        hooks: { Stop: [{ hooks: [{ type: 'command', command: 'scripts/done.sh' }] }] },
      }),
      '.claude-plugin/plugin.json': JSON.stringify({ name: 'hook-done' }),
    };
    const manifest: ManifestFile[] = [];
    for (const [path, text] of Object.entries(texts)) {
      const bytes = new TextEncoder().encode(text);
      manifest.push({
        path,
        size: bytes.length,
        sha256: (await sha256Hex(bytes)) ?? '',
        exec: false,
      });
    }
    let release = () => undefined as void;
    const gate = new Promise<void>((done) => (release = done));
    const files: ContentFileReader = async (_digest, path) => {
      await gate;
      return new TextEncoder().encode(texts[path] ?? '');
    };
    render(
      <Held
        reader={hookCommandsReader(files, manifest)}
        digest="d"
        files={manifest.map((f) => f.path)}
      />,
    );
    expect(screen.getByRole('status').textContent).toBe('Reading the hook commands…');
    await act(async () => release());
    expect((await screen.findByRole('list', { name: 'Commands this hook runs' })).textContent).toBe(
      'scripts/done.sh',
    );
  });
});
