import { act, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { forgetProjectIcons, iconDataUrl, relativeIconPath, useProjectIcon } from './projectIcon';

afterEach(forgetProjectIcons);

const PNG = { mime: 'image/png', data: 'iVBORw0KGgo=' };

function Icon(props: {
  machine: string;
  id: string;
  choice?: string;
  request: () => Promise<unknown>;
}) {
  const url = useProjectIcon(props.machine, props.id, props.choice, props.request);
  return <span data-testid={`${props.machine}-${props.id}`}>{url ?? 'none'}</span>;
}

describe('useProjectIcon', () => {
  it('never asks for the choice "none"', () => {
    const request = vi.fn(() => Promise.resolve(PNG));
    render(<Icon machine="m1" id="w1" choice="none" request={request} />);
    expect(request).not.toHaveBeenCalled();
  });

  it('asks once for two draws after the first answer is cached', async () => {
    const request = vi.fn(() => Promise.resolve(PNG));
    const first = render(<Icon machine="m1" id="w1" request={request} />);
    await act(async () => {});
    expect(first.getByTestId('m1-w1').textContent).toBe('data:image/png;base64,iVBORw0KGgo=');
    render(<Icon machine="m1" id="w1" request={request} />);
    await act(async () => {});
    expect(request).toHaveBeenCalledTimes(1);
  });

  it('caches no failure, so the next draw asks again', async () => {
    const request = vi.fn(() => Promise.reject(new Error('unknown request type')));
    const { unmount } = render(<Icon machine="m1" id="w1" request={request} />);
    await act(async () => {});
    unmount();
    render(<Icon machine="m1" id="w1" request={request} />);
    await act(async () => {});
    expect(request).toHaveBeenCalledTimes(2);
  });

  it('keeps two machines’ w1 apart', async () => {
    const one = vi.fn(() => Promise.resolve(PNG));
    const other = vi.fn(() => Promise.resolve({}));
    const view = render(
      <>
        <Icon machine="m1" id="w1" request={one} />
        <Icon machine="m2" id="w1" request={other} />
      </>,
    );
    await act(async () => {});
    expect(view.getByTestId('m1-w1').textContent).toContain('data:image/png');
    expect(view.getByTestId('m2-w1').textContent).toBe('none');
  });
});

describe('iconDataUrl', () => {
  it.each<[string, unknown, boolean]>([
    ['a png', PNG, true],
    ['an svg', { mime: 'image/svg+xml', data: 'PHN2Zy8+' }, true],
    ['a type that rewrites the URL', { mime: 'image/png;charset=x,', data: 'AAAA' }, false],
    ['text', { mime: 'text/html', data: 'AAAA' }, false],
    ['data that is not base64', { mime: 'image/png', data: 'a,b<' }, false],
    [
      'more than 256 KiB',
      { mime: 'image/png', data: 'A'.repeat(((256 * 1024) / 3) * 4 + 8) },
      false,
    ],
    ['an empty answer', {}, false],
  ])('%s', (_, answer, kept) => expect(iconDataUrl(answer) !== null).toBe(kept));
});

describe('relativeIconPath', () => {
  it.each<[string, string, string | null]>([
    ['/srv/site', '/srv/site/public/logo.png', 'public/logo.png'],
    ['/srv/site/', '/srv/site/icon.png', 'icon.png'],
    ['C:\\work\\site', 'C:\\work\\site\\img\\a.ico', 'img/a.ico'],
    ['/srv/site', '/srv/site', null],
    ['/srv/site', '/srv/site2/icon.png', null],
    ['', '/icon.png', null],
  ])('%s and %s', (folder, picked, want) => expect(relativeIconPath(folder, picked)).toBe(want));
});
