import { render, screen, waitFor } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { App } from './App';

afterEach(() => {
  delete window.__TARVO_IPC__;
});

it('shows the native answer when the shell is present', async () => {
  window.__TARVO_IPC__ = {
    invoke: async () => 'workstation',
    invokeRaw: async () => null,
    listen: () => 1,
    unlisten: () => {},
  };
  render(<App />);
  await waitFor(() => expect(screen.getByTestId('answer').textContent).toBe('device: workstation'));
  expect(screen.getByTestId('shell').textContent).toBe('native shell');
});

it('says the shell is missing in a plain browser', async () => {
  render(<App />);
  await waitFor(() => expect(screen.getByTestId('answer').dataset.state).toBe('error'));
});
