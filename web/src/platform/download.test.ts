import { describe, expect, it } from 'vitest';
import { saveText, type DownloadServices } from './download';

function services() {
  const blobs: Blob[] = [];
  const clicked: { href: string; download: string; rel: string; attached: boolean }[] = [];
  const tasks: (() => void)[] = [];
  const revoked: string[] = [];
  const onClick = (event: Event) => {
    const a = event.target as HTMLAnchorElement;
    clicked.push({ href: a.href, download: a.download, rel: a.rel, attached: a.isConnected });
    event.preventDefault();
  };
  document.addEventListener('click', onClick);
  const given: DownloadServices = {
    document,
    createObjectURL: (blob) => {
      blobs.push(blob);
      return `blob:https://app.test/${blobs.length}`;
    },
    revokeObjectURL: (url) => revoked.push(url),
    later: (run) => tasks.push(run),
  };
  return {
    given,
    blobs,
    clicked,
    tasks,
    revoked,
    done: () => document.removeEventListener('click', onClick),
  };
}

describe('saveText', () => {
  it('clicks an attached anchor named for the file, leaves nothing behind, and revokes one task later', async () => {
    const s = services();
    saveText(
      'tarvo-transcript-abc.md',
      '# Agent transcript\n',
      'text/markdown;charset=utf-8',
      s.given,
    );
    expect(s.clicked).toEqual([
      {
        href: 'blob:https://app.test/1',
        download: 'tarvo-transcript-abc.md',
        rel: 'noopener',
        attached: true,
      },
    ]);
    expect(document.querySelectorAll('a').length).toBe(0);
    expect(s.blobs[0]?.type).toBe('text/markdown;charset=utf-8');
    expect(await s.blobs[0]?.text()).toBe('# Agent transcript\n');
    // The download still reads the blob while the click's task runs.
    expect(s.revoked).toEqual([]);
    s.tasks.forEach((run) => run());
    expect(s.revoked).toEqual(['blob:https://app.test/1']);
    s.done();
  });
});
