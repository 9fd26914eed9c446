import { useEffect, useState } from 'react';
import { hasShell, invoke } from '@appshell/index';
import { useAppearance } from './theme/useAppearance';

type Answer = { kind: 'waiting' } | { kind: 'ok'; text: string } | { kind: 'error'; text: string };

/** First page: shows the answer of one native command. */
export function App() {
  const [answer, setAnswer] = useState<Answer>({ kind: 'waiting' });
  useAppearance();

  useEffect(() => {
    let live = true;
    invoke<string>('local_device_name').then(
      (name) => live && setAnswer({ kind: 'ok', text: String(name) }),
      (err: unknown) => live && setAnswer({ kind: 'error', text: String(err) }),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <main>
      <h1>Tarvo</h1>
      <p data-testid="shell">{hasShell() ? 'native shell' : 'browser'}</p>
      <p data-testid="answer" data-state={answer.kind}>
        {answer.kind === 'waiting' ? 'asking the shell…' : `device: ${answer.text}`}
      </p>
    </main>
  );
}
